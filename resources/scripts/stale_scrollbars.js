// An element that scrolls shows a scroll bar while its content overflows
// it; when the content shrinks later (its web font came in after the first
// layout), the engine may keep a bar it no longer needs, or lack one it now
// needs, and which it does depends on when the font came. Every element
// that scrolls (or whose content overflows it) gets its box made anew, all
// at once, so that every capture of the page lays it out the same. Their
// scroll positions are kept. Answers how many boxes it made anew.
(function () {
  var anew = [];
  var all = document.getElementsByTagName('*');
  // The root's and the scrolling element's sizes are the document's and
  // the view's: the view's scroll bar is not theirs.
  var viewport = [document.documentElement, document.scrollingElement];
  for (var i = 0; i < all.length; i++) {
    var el = all[i];
    if (viewport.indexOf(el) >= 0 || !el.style) continue;
    var bar = el.offsetWidth - el.clientWidth > 0 || el.offsetHeight - el.clientHeight > 0;
    var overflows = el.scrollWidth > el.clientWidth || el.scrollHeight > el.clientHeight;
    if (!bar && !overflows) continue;
    var cs = getComputedStyle(el);
    if (/^(auto|scroll|overlay)$/.test(cs.overflowX) || /^(auto|scroll|overlay)$/.test(cs.overflowY)) anew.push(el);
  }
  var kept = anew.map(function(el){
    var s = el.style;
    return [s.getPropertyValue('display'), s.getPropertyPriority('display'), el.scrollLeft, el.scrollTop];
  });
  anew.forEach(function(el){ el.style.setProperty('display', 'none', 'important'); });
  document.documentElement.offsetHeight;
  anew.forEach(function(el, i){
    var k = kept[i];
    if (k[0]) el.style.setProperty('display', k[0], k[1]); else el.style.removeProperty('display');
  });
  document.documentElement.offsetHeight;
  anew.forEach(function(el, i){ el.scrollLeft = kept[i][2]; el.scrollTop = kept[i][3]; });
  return anew.length;
});
