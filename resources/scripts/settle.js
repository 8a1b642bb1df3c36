// Waits for the page's web fonts and for its images that are on their way,
// at most args.limit ms. Images that wait to come into view count only
// after the page was scrolled through (args.lazy). Fonts are waited for at
// most args.fonts ms in all, from the first wait on this page: a font that
// never comes (a request the server never answers) leaves the text in its
// fallback font, and the rest of the time-out to the page.
(async function (args) {
  var deadline = Date.now() + args.limit;
  if (!window.__kw52FontsUntil) window.__kw52FontsUntil = Date.now() + args.fonts;
  function within(p, until) {
    var end = Math.min(deadline, until || deadline);
    return Promise.race([p, new Promise(function(r){ setTimeout(r, Math.max(0, end - Date.now())); })]);
  }
  if (document.fonts) await within(document.fonts.ready, window.__kw52FontsUntil);
  var waiting = Array.prototype.filter.call(document.images, function(img){
    if (img.complete) return false;
    if (img.loading == 'lazy') return args.lazy && img.getClientRects().length > 0;
    return true;
  }).map(function(img){
    return new Promise(function(r){
      img.addEventListener('load', r, {once: true});
      img.addEventListener('error', r, {once: true});
    });
  });
  await within(Promise.all(waiting));
  if (document.fonts) await within(document.fonts.ready, window.__kw52FontsUntil);
  return waiting.length;
});
