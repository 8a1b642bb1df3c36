// Styles that make the page draw differently from one moment to the next
// are put aside while it is captured: content that the engine lays out
// only near the view (content-visibility:auto, skipped elsewhere and
// sized by a guess, so the layout moves as the capture scrolls) is laid
// out whole, and scroll snapping, which moves the view away from where
// the capture puts it, is turned off. Content hidden on purpose
// (content-visibility:hidden) stays hidden. The changed styles are kept to
// be put back (restore_style.js). Answers how many elements it changed.
(function () {
  // Most pages never name either property: their style sheets and style
  // attributes are read first, and the elements are looked at one by one
  // (which costs on a long page) only when one does or a sheet cannot be
  // read (another site's).
  function names(rules) {
    for (var i = 0; i < rules.length; i++) {
      var rule = rules[i];
      if (rule.style && (rule.style.getPropertyValue('content-visibility') ||
                         rule.style.getPropertyValue('scroll-snap-type'))) return true;
      try {
        if (rule.cssRules && names(rule.cssRules)) return true;
        if (rule.styleSheet && names(rule.styleSheet.cssRules)) return true;
      } catch (e) { return true; }
    }
    return false;
  }
  var named = !!document.querySelector('[style*="content-visibility" i],[style*="scroll-snap" i]');
  for (var i = 0; i < document.styleSheets.length && !named; i++) {
    try { named = names(document.styleSheets[i].cssRules); } catch (e) { named = true; }
  }
  window.__kw52Steadied = [];
  if (!named) return 0;
  var kept = window.__kw52Steadied;
  function set(el, name, value) {
    kept.push([el, name, el.style.getPropertyValue(name), el.style.getPropertyPriority(name)]);
    el.style.setProperty(name, value, 'important');
  }
  var walker = document.createTreeWalker(document.documentElement, NodeFilter.SHOW_ELEMENT);
  for (var el = walker.currentNode; el; el = walker.nextNode()) {
    if (!el.style) continue;
    var cs = getComputedStyle(el);
    if (cs.contentVisibility == 'auto') set(el, 'content-visibility', 'visible');
    if (cs.scrollSnapType && cs.scrollSnapType != 'none') set(el, 'scroll-snap-type', 'none');
  }
  return kept.length;
});
