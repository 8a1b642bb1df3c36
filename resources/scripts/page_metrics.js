// What the capture measures the page by:
// "bodyScroll|bodyOffset|bodyClient|docScroll|docOffset|docClient|innerWidth|innerHeight|background|quirks"
// (the background is the root's colour, else the body's).
(function () {
  var d = document, b = d.body, e = d.documentElement;
  function bg(el){ return el ? getComputedStyle(el).backgroundColor : ''; }
  var c = bg(e);
  if (!c || c == 'transparent' || /rgba\(.*,\s*0\)$/.test(c)) c = bg(b);
  return [b ? b.scrollHeight : 0, b ? b.offsetHeight : 0, b ? b.clientHeight : 0,
          e ? e.scrollHeight : 0, e ? e.offsetHeight : 0, e ? e.clientHeight : 0, window.innerWidth, window.innerHeight, c,
          d.compatMode == 'BackCompat' ? 1 : 0].join('|');
});
