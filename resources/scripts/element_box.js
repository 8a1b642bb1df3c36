// The box of the first element that matches args.selector, in document CSS
// pixels ("left,top,width,height"), after it is made to show all it holds
// when it scrolls inside itself; "none" without a match, "bad" for a
// selector that is not one.
(function (args) {
  var el;
  try { el = document.querySelector(args.selector); } catch (e) { return 'bad'; }
  if (!el) return 'none';
  var style = getComputedStyle(el), clips = /(auto|scroll|hidden|overlay)/;
  if (el.scrollHeight > el.clientHeight + 1 && clips.test(style.overflowY)) {
    el.style.setProperty('overflow-y', 'visible', 'important');
    el.style.setProperty('height', 'auto', 'important');
    el.style.setProperty('max-height', 'none', 'important');
  }
  if (el.scrollWidth > el.clientWidth + 1 && clips.test(style.overflowX)) {
    el.style.setProperty('overflow-x', 'visible', 'important');
    el.style.setProperty('width', 'max-content', 'important');
    el.style.setProperty('max-width', 'none', 'important');
  }
  var r = el.getBoundingClientRect();
  return [r.left + window.scrollX, r.top + window.scrollY, r.width, r.height].join(',');
});
