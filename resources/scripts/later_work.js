// Notes whether the page has set up work that runs later by a way the
// capture does not count: the timer count (timer_count.js) and the engine's
// count of requests on their way see the rest. A page that used none of
// these, has no short timer to run and nothing on its way cannot change any
// more without an outside event, so a capture need not watch it hold still.
// It also tells whether the page could answer the engine's next rendering
// update (observers, resize and scroll handlers, media queries): such a
// page is done only once one has passed. It runs in the page's world,
// before the page's own scripts, and errs on the side of "could".
(function () {
  var later = false, rendering = false, frames = false;
  function noted() { later = true; }
  function renders() { rendering = true; }
  function watch(owner, name, note) {
    note = note || noted;
    var original = owner && owner[name];
    if (typeof original != 'function') return;
    try {
      owner[name] = new Proxy(original, {
        apply: function(target, self, args){ note(); return Reflect.apply(target, self, args); },
        construct: function(target, args, newTarget){ note(); return Reflect.construct(target, args, newTarget); }});
    } catch (e) { note(); }
  }
  ['IntersectionObserver', 'ResizeObserver', 'PerformanceObserver'].forEach(function(name){
    watch(window, name, renders);
  });
  if (window.MediaQueryList) watch(MediaQueryList.prototype, 'addListener', renders);
  var atRendering = {resize: 1, scroll: 1, scrollend: 1, change: 1, contentvisibilityautostatechange: 1,
                     animationstart: 1, animationiteration: 1, animationend: 1, animationcancel: 1,
                     transitionrun: 1, transitionstart: 1, transitionend: 1, transitioncancel: 1,
                     fullscreenchange: 1};
  var listen = EventTarget.prototype.addEventListener;
  EventTarget.prototype.addEventListener = new Proxy(listen, {apply: function(target, self, args){
    if (atRendering[args[0]]) renders();
    return Reflect.apply(target, self, args);
  }});
  watch(window, 'requestAnimationFrame', function(){ later = frames = true; });
  ['setInterval', 'requestIdleCallback', 'postMessage', 'createImageBitmap',
   'Worker', 'SharedWorker', 'WebSocket', 'EventSource', 'BroadcastChannel', 'MessageChannel', 'Notification',
   'OfflineAudioContext', 'AudioContext', 'RTCPeerConnection'].forEach(function(name){ watch(window, name); });
  if (window.MessagePort) watch(MessagePort.prototype, 'postMessage');
  if (window.HTMLImageElement) watch(HTMLImageElement.prototype, 'decode');
  if (window.IDBFactory) watch(IDBFactory.prototype, 'open');
  if (window.CacheStorage) watch(CacheStorage.prototype, 'open');
  if (window.SubtleCrypto)
    Object.getOwnPropertyNames(SubtleCrypto.prototype).forEach(function(name){
      if (name != 'constructor') watch(SubtleCrypto.prototype, name);
    });
  if (window.FontFace) watch(window, 'FontFace');
  var set = window.setTimeout;
  window.setTimeout = new Proxy(set, {apply: function(target, self, args){
    // Longer timers than the count above takes.
    if ((+args[1] || 0) > 2000) noted();
    return Reflect.apply(target, self, args);
  }});
  Object.defineProperty(window, '__kw52MayWorkLater', {get: function(){
    if (later || window.__kw52TimerChained || window.__kw52PendingTimers > 0) return true;
    if (document.fonts && document.fonts.status != 'loaded') return true;
    if (document.querySelector('iframe,frame,object,embed,video,audio')) return true;
    try {
      if (document.getAnimations && document.getAnimations().some(function(a){ return a.playState == 'running'; }))
        return true;
    } catch (e) { return true; }
    return false;
  }});
  Object.defineProperty(window, '__kw52AsksForFrames', {get: function(){ return frames; }});
  Object.defineProperty(window, '__kw52AnswersRendering', {get: function(){
    if (rendering || window.__kw52MayWorkLater || window.onresize || window.onscroll || document.onscroll) return true;
    return !!(document.body && (document.body.onresize || document.body.onscroll)) ||
           !!document.querySelector('[onresize],[onscroll],[onanimationend],[ontransitionend]');
  }});
});
