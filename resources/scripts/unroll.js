// A page whose document does not scroll but one of its elements does, over
// most of the view (a body or a main element beside a sidebar that scrolls
// the content), is unrolled: that element and those around it are made as
// tall as their content, so the document scrolls instead and the element's
// whole content is laid out in place. The changed styles are kept to be put
// back (roll_back.js). Answers whether it unrolled anything.
(function () {
  var se = document.scrollingElement || document.documentElement;
  if (!se || !document.body || se.scrollHeight > se.clientHeight + 1) return false;
  var vw = window.innerWidth, vh = window.innerHeight, best = null, bestArea = vw * vh / 3;
  var all = [document.body].concat(Array.prototype.slice.call(document.body.getElementsByTagName('*')));
  for (var i = 0; i < all.length; i++) {
    var el = all[i];
    if (el.scrollHeight <= el.clientHeight + 1) continue;
    var oy = getComputedStyle(el).overflowY;
    // A body that hides what overflows it (html and body as tall as the
    // view) scrolls nothing, yet its content is measured: it is unrolled
    // too, or the picture would be as long as the content and blank below
    // the first view.
    var clips = el == document.body && (oy == 'hidden' || oy == 'clip');
    if (oy != 'auto' && oy != 'scroll' && oy != 'overlay' && !clips) continue;
    var r = el.getBoundingClientRect();
    var area = Math.max(0, Math.min(r.right, vw) - Math.max(r.left, 0)) *
               Math.max(0, Math.min(r.bottom, vh) - Math.max(r.top, 0));
    if (area > bestArea) { best = el; bestArea = area; }
  }
  if (!best) return false;
  var kept = [], chain = [];
  for (el = best; el; el = el.parentElement) chain.push(el);
  // Fixed elements beside it (a sidebar) stay where the first view shows
  // them, as one with the document: they come out once, at the top.
  var fixed = [];
  for (i = 0; i < all.length; i++)
    if (chain.indexOf(all[i]) < 0 && getComputedStyle(all[i]).position == 'fixed') fixed.push(all[i]);
  fixed.forEach(function(el){
    var cs = getComputedStyle(el), s = el.style, before = el.getBoundingClientRect();
    kept.push([el, el.getAttribute('style')]);
    var top = parseFloat(cs.top) || 0, left = parseFloat(cs.left) || 0;
    s.setProperty('position', 'absolute', 'important');
    s.setProperty('width', cs.width, 'important');
    s.setProperty('height', cs.height, 'important');
    s.setProperty('right', 'auto', 'important');
    s.setProperty('bottom', 'auto', 'important');
    s.setProperty('top', top + 'px', 'important');
    s.setProperty('left', left + 'px', 'important');
    var after = el.getBoundingClientRect();
    s.setProperty('top', (top + before.top - after.top) + 'px', 'important');
    s.setProperty('left', (left + before.left - after.left) + 'px', 'important');
  });
  var scrolled = best.scrollTop;
  best.scrollTop = 0;
  chain.forEach(function(el){
    var cs = getComputedStyle(el), s = el.style;
    kept.push([el, el.getAttribute('style')]);
    s.setProperty('overflow', 'visible', 'important');
    s.setProperty('height', 'auto', 'important');
    s.setProperty('max-height', 'none', 'important');
    if (cs.position == 'fixed') s.setProperty('position', 'absolute', 'important');
    if (cs.position == 'fixed' || cs.position == 'absolute') s.setProperty('bottom', 'auto', 'important');
  });
  // The engine keeps the room of the scroll bar the element no longer has
  // until its box is made anew.
  var s = best.style, display = s.getPropertyValue('display'), priority = s.getPropertyPriority('display');
  s.setProperty('display', 'none', 'important');
  best.offsetHeight;
  if (display) s.setProperty('display', display, priority); else s.removeProperty('display');
  window.__kw52Unrolled = {kept: kept, element: best, scrollTop: scrolled};
  return true;
});
