// Notes where elements spread over the page's length are in the document,
// so that a moved layout (content put in or taken out above them) is told
// from one that only grew at its end. Defines __kw52Held() for the check.
(function () {
  var se = document.scrollingElement || document.documentElement;
  var slot = Math.max(se.scrollHeight / 64, 1), slots = {}, marks = [];
  function top(el) { var t = 0; for (var e = el; e; e = e.offsetParent) t += e.offsetTop; return t; }
  function floating(el) {
    for (var e = el; e; e = e.parentElement) {
      var p = getComputedStyle(e).position;
      if (p == 'fixed' || p == 'sticky') return true;
    }
    return false;
  }
  var walker = document.createTreeWalker(document.body || document.documentElement, NodeFilter.SHOW_ELEMENT);
  for (var el = walker.nextNode(), n = 0; el && n < 20000; el = walker.nextNode(), n++) {
    if (!(el instanceof HTMLElement) || !el.offsetHeight) continue;
    var t = top(el), k = Math.floor(t / slot);
    if (slots[k] || floating(el)) continue;
    slots[k] = true;
    marks.push([el, t]);
  }
  window.__kw52Held = function(){
    for (var i = 0; i < marks.length; i++)
      if (!marks[i][0].isConnected || Math.abs(top(marks[i][0]) - marks[i][1]) > 0.5) return false;
    return true;
  };
  return marks.length;
});
