// Waits until the page has been quiet for args.settle ms: the document
// unchanged, no resource come in, as many images still on their way and the
// same length, at most args.limit ms. Quiet already before the wait counts,
// so a page that is done costs nothing. A page that can no longer change by
// itself (args.idle) is quiet once one rendering update, where its
// observers answer, changed nothing, or at once when nothing of it answers
// a rendering update (not args.frame): it answers "idle".
(async function (args) {
  var deadline = performance.now() + args.limit;
  var se = document.scrollingElement || document.documentElement;
  function lastChange() { return window.__kw52LastChange ? window.__kw52LastChange() : 0; }
  function state() {
    var waiting = 0;
    for (var i = 0; i < document.images.length; i++) if (!document.images[i].complete) waiting++;
    return [se.scrollHeight, performance.getEntriesByType('resource').length, waiting].join(',');
  }
  var since = 0;
  performance.getEntriesByType('resource').forEach(function(e){ since = Math.max(since, e.responseEnd); });
  var seen = state();
  if (args.idle) {
    var changed = lastChange();
    if (args.frame) await Promise.race([
      new Promise(function(r){ requestAnimationFrame(function(){ setTimeout(function(){ setTimeout(r, 0); }, 0); }); }),
      new Promise(function(r){ setTimeout(r, 200); })]);
    if (state() == seen && lastChange() == changed) return 'idle';
    seen = state();
  }
  // Rendering updates counted while this waits: a page that works in
  // frames (a frame loop) has held still only once some have passed, and
  // the engine renders the first frames after a load slowly, the more so
  // on a busy machine. A page that never asked for a frame (args.asked) is
  // not waited for more than thrice args.settle in a view that renders none.
  var frames = 0, counting = true;
  (function count(){ requestAnimationFrame(function(){ frames++; if (counting) count(); }); })();
  var mark = since, framesAtMark = 0;
  try {
    for (;;) {
      if (window.__kw52LastChange) since = Math.max(since, window.__kw52LastChange());
      if (since != mark) { mark = since; framesAtMark = frames; }
      var still = performance.now() - since;
      if (still >= args.settle && (frames - framesAtMark >= 2 || (!args.asked && still >= 3 * args.settle))) return true;
      if (performance.now() >= deadline) return false;
      await new Promise(function(r){ setTimeout(r, still >= args.settle ? 10 : 50); });
      var now = state();
      if (now != seen) { seen = now; since = performance.now(); }
    }
  } finally {
    counting = false;
  }
});
