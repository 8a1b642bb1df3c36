// Scrolls one view at a time down to the length the page has now, then
// back, so that what waits to come into view (images, boxes faded in by an
// observer, content a scroll handler adds) is there, within args.limit ms.
// At each stop it waits for the page's rendering (where an observer
// answers) and for the short timers the page set since the scroll (a
// throttled handler's last call, a handler that waits for scrolling to
// stop, an image that must stay in view a while), then, on a page that
// answers a scroll only later (args.learn), that long again: the first
// stops that scroll learn how late it answers; a page that answers at once,
// not at all or never rests gets no more than the rendering, which keeps
// the pass short. A page that listens to scrolling, was made to ask for
// something new by the pass, and let some stops pass without a word (a
// handler that ignores scroll events that come too soon after the one it
// took) has those stops visited again, each a while after the scroll
// before it. Timers the page's answers set are waited for after the pass.
// Answers the length it scrolled down to: 0 for a page no taller than the
// view.
(async function (args) {
  var deadline = performance.now() + args.limit;
  function lastChange() { return window.__kw52LastChange ? window.__kw52LastChange() : 0; }
  function pause(ms) { return new Promise(function(r){ setTimeout(r, ms); }); }
  // The page's short timers still to run that were set at or after `since`
  // (its own world counts them and answers an event).
  function timersSince(since) {
    var n = 0;
    function answer(e) { if (typeof e.detail == 'number') n = e.detail; }
    window.addEventListener('__kw52timers', answer);
    window.dispatchEvent(new CustomEvent('__kw52timers?', {detail: since}));
    window.removeEventListener('__kw52timers', answer);
    return n;
  }
  // What the page has asked for: resources come in and images on their way.
  function asked() {
    var seen = new Set();
    performance.getEntriesByType('resource').forEach(function(e){ seen.add(e.name); });
    for (var i = 0; i < document.images.length; i++) {
      var src = document.images[i].currentSrc || document.images[i].src;
      if (src) seen.add(src);
    }
    return seen.size;
  }
  // One rendering update after the scroll: the engine works out within it
  // what came into view and queues the page's observers' answers, which
  // run before a task queued after the update (the second timer).
  function painted() {
    return Promise.race([
      new Promise(function(r){ requestAnimationFrame(function(){ setTimeout(function(){ setTimeout(r, 0); }, 0); }); }),
      pause(200)]);
  }
  var learning = args.learn ? 2 : 0, late = 0, restless = false, lastScroll = 0;
  // Answers whether the page answered the stop in any way.
  async function stop(y) {
    // A stop where the page already is scrolls nothing: nothing answers
    // it late, and there is nothing to learn from it.
    var moves = Math.abs(window.scrollY - y) >= 1;
    var sent = performance.now(), before = asked();
    if (moves) lastScroll = sent;
    window.scrollTo({left: 0, top: y, behavior: 'instant'});
    await painted();
    // What the scroll set off on a timer runs at the stop, as it would
    // while a reader looks at it.
    var timed = false;
    while (moves && performance.now() < deadline && performance.now() - sent < 2000 && timersSince(sent) > 0) {
      timed = true;
      await pause(25);
    }
    if (timed) await painted();
    var rendered = performance.now();
    var wait = restless || !moves ? 0 : learning > 0 ? 300 : late > 0 ? Math.min(late + 100, 600) : 0;
    // Past the wait, a burst of changes under way is let end; what the
    // page changed at once, with the rendering, is done.
    while (performance.now() < deadline) {
      var now = performance.now();
      if (now - sent >= 1000 + (timed ? 2000 : 0)) { restless = true; break; }
      if (now - sent >= wait && (lastChange() <= rendered || now - lastChange() >= 50)) break;
      await pause(25);
    }
    if (learning > 0 && moves) learning--;
    if (moves && !timed && lastChange() > rendered) late = Math.max(late, lastChange() - sent);
    return timed || lastChange() > sent || asked() != before;
  }
  var se = document.scrollingElement || document.documentElement;
  var end = se.scrollHeight, view = Math.max(window.innerHeight, 1), x = window.scrollX, y0 = window.scrollY;
  if (end <= view + 1) return 0;
  var covered = 0, first = asked(), silent = [];
  for (var y = 0; y < end && performance.now() < deadline; y += view) {
    var moves = Math.abs(window.scrollY - y) >= 1;
    if (!(await stop(y)) && moves) silent.push(y);
    covered = window.scrollY + view;
  }
  // One more stop where the page ended when it grew meanwhile.
  if (covered < se.scrollHeight - 1 && performance.now() < deadline) {
    await stop(end);
    covered = window.scrollY + view;
  }
  if (args.learn && silent.length && asked() != first) {
    for (var i = 0; i < silent.length && performance.now() < deadline; i++) {
      var since = performance.now() - lastScroll;
      if (since < 300) await pause(300 - since);
      if (Math.abs(window.scrollY - silent[i]) < 1)
        window.scrollTo({left: 0, top: Math.max(silent[i] - 1, 0), behavior: 'instant'});
      await stop(silent[i]);
    }
  }
  window.scrollTo({left: x, top: y0, behavior: 'instant'});
  await painted();
  return covered;
});
