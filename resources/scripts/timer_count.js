// Counts the page's own short one-shot timers that have not run yet, so
// that a capture can tell a page that is about to fill itself in (content
// added a second after its load) from one that is done. A timer set by such
// a timer is not counted: a chain of them (an animation, a poll) would
// never let the count reach 0. It runs in the page's world, the only one
// whose timers it can see, before the page's own scripts.
(function () {
  // `depth`: inside a counted timer's handler; `inside`: inside any timer's
  // handler, where a new timer makes a chain (a poll, which the scroll
  // watch below asks about).
  var set = window.setTimeout, clear = window.clearTimeout, pending = new Map(), depth = 0, inside = 0;
  var now = performance.now.bind(performance);
  var chained = false;
  window.setTimeout = function(handler, ms) {
    var args = Array.prototype.slice.call(arguments), id;
    if (inside > 0) chained = true;
    var tracked = depth == 0 && typeof handler == 'function' && !((+ms || 0) > 2000);
    if (typeof handler == 'function')
      args[0] = function() {
        if (tracked) pending.delete(id);
        if (tracked) depth++;
        inside++;
        try { return handler.apply(this, arguments); } finally { inside--; if (tracked) depth--; }
      };
    id = set.apply(this, args);
    if (tracked) pending.set(id, now());
    return id;
  };
  window.clearTimeout = function(id) {
    pending.delete(id);
    return clear.apply(this, arguments);
  };
  Object.defineProperty(window, '__kw52PendingTimers', {get: function(){ return pending.size; }});
  Object.defineProperty(window, '__kw52TimerChained', {get: function(){ return chained; }});
  // The capture's own script world cannot read these globals: it asks with
  // an event "__kw52timers?" whose detail is a time (performance.now()),
  // and is answered at once, by an event "__kw52timers", with how many of
  // the timers still to run were set at or after that time.
  var listen = EventTarget.prototype.addEventListener, dispatch = EventTarget.prototype.dispatchEvent;
  listen.call(window, '__kw52timers?', function(e){
    var since = typeof e.detail == 'number' ? e.detail : 0, n = 0;
    pending.forEach(function(at){ if (at >= since) n++; });
    dispatch.call(window, new CustomEvent('__kw52timers', {detail: n}));
  });
});
