// What every view is given before a page's own scripts run: the scroll bar
// style, and the watches a capture asks about (the page's pending timers,
// whether it could react to scrolling or change later by itself, when its
// document last changed).
#include "platform/page_world.h"

namespace kw52 {

namespace {

// Every page gets a classic vertical scroll bar 16 px wide that is always
// there, so a page is laid out 16 px narrower than its view.
constexpr const char* kScrollbarStyle =
    "html{overflow-y:scroll !important}"
    "::-webkit-scrollbar{width:16px !important;height:16px !important;background:#f0f0f0}"
    "::-webkit-scrollbar-thumb{background:#c1c1c1;border:2px solid #f0f0f0}"
    "::-webkit-scrollbar-corner{background:#f0f0f0}";

// Counts the page's own short one-shot timers that have not run yet, so
// that a capture can tell a page that is about to fill itself in (content
// added a second after its load) from one that is done. A timer set by such
// a timer is not counted: a chain of them (an animation, a poll) would
// never let the count reach 0. It runs in the page's world, the only one
// whose timers it can see, before the page's own scripts.
constexpr const char* kTimerCountScript = R"JS((function(){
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
})();)JS";

// Notes whether the page could react to being scrolled: whether its
// scripts watch for elements coming into view, listen to scrolling or
// the wheel, poll (an interval, a chain of timers, a frame loop), or its
// markup asks for lazy loading, scroll handlers, frames (whose own scripts
// are not watched) or animations driven by scrolling. A capture scrolls
// through only such pages: on any other one scrolling changes nothing.
// It runs in the page's world, before the page's own scripts, and errs on
// the side of "could". It also tells whether the page could answer a
// scroll only a while later: what listens to scrolling or polls may wait
// (a handler that runs at most every quarter of a second); an observer
// answers within the rendering update that follows the scroll. Its
// __kw52ScrollHooks changes whenever the page sets up one more thing that
// could answer scrolling, so a capture tells whether a page scrolled
// through earlier has something new to show.
constexpr const char* kScrollWatchScript = R"JS((function(){
  var reacts = false, late = false, hooks = 0;
  function watch(owner, name, trap) {
    var original = owner && owner[name];
    if (typeof original != 'function') return;
    try { owner[name] = new Proxy(original, trap); } catch (e) { reacts = true; }
  }
  var noted = {apply: function(target, self, args){
    reacts = late = true;
    hooks++;
    return Reflect.apply(target, self, args);
  }};
  var seen = {apply: function(target, self, args){ hooks++; return Reflect.apply(target, self, args); }};
  watch(window, 'IntersectionObserver',
        {construct: function(target, args, newTarget){ reacts = true; return Reflect.construct(target, args, newTarget); }});
  if (window.IntersectionObserver) watch(IntersectionObserver.prototype, 'observe', seen);
  watch(window, 'setInterval', noted);
  // A frame asked for from inside a frame is a frame loop going on, not
  // something new set up: only a frame asked for from elsewhere changes the
  // hooks count.
  var inFrame = 0;
  watch(window, 'requestAnimationFrame', {apply: function(target, self, args){
    reacts = late = true;
    if (!inFrame) hooks++;
    var callback = args[0];
    if (typeof callback == 'function')
      args[0] = function(time){ inFrame++; try { return callback.call(this, time); } finally { inFrame--; } };
    return Reflect.apply(target, self, args);
  }});
  var scrolling = {scroll: 1, scrollend: 1, wheel: 1, mousewheel: 1, DOMMouseScroll: 1, touchmove: 1};
  watch(EventTarget.prototype, 'addEventListener', {apply: function(target, self, args){
    if (scrolling[args[0]]) { reacts = late = true; hooks++; }
    return Reflect.apply(target, self, args);
  }});
  function byScroll(animation) {
    return !!window.ScrollTimeline && animation.timeline instanceof ScrollTimeline;
  }
  Object.defineProperty(window, '__kw52MayReactToScroll', {get: function(){
    // A timer set from inside a timer's handler (counted with the page's
    // timers above): a poll.
    if (reacts || window.__kw52TimerChained || window.onscroll || window.onwheel || document.onscroll || document.onwheel) return true;
    if (document.body && (document.body.onscroll || document.body.onwheel)) return true;
    if (document.querySelector('[onscroll],[onwheel],[loading="lazy" i],iframe,frame,object,embed')) return true;
    try { if (document.getAnimations && document.getAnimations().some(byScroll)) return true; } catch (e) { return true; }
    return false;
  }});
  Object.defineProperty(window, '__kw52ScrollHooks', {get: function(){
    return hooks + ',' + document.querySelectorAll('[onscroll],[onwheel],[loading="lazy" i],iframe,frame,object,embed').length;
  }});
  Object.defineProperty(window, '__kw52MayAnswerScrollLate', {get: function(){
    if (late || window.__kw52TimerChained || window.onscroll || window.onwheel || document.onscroll || document.onwheel) return true;
    if (document.body && (document.body.onscroll || document.body.onwheel)) return true;
    return !!document.querySelector('[onscroll],[onwheel],iframe,frame,object,embed');
  }});
})();)JS";

// Notes whether the page has set up work that runs later by a way the
// capture does not count: the timer count above and the engine's count of
// requests on their way see the rest. A page that used none of these, has
// no short timer to run and nothing on its way cannot change any more
// without an outside event, so a capture need not watch it hold still.
// It also tells whether the page could answer the engine's next rendering
// update (observers, resize and scroll handlers, media queries): such a
// page is done only once one has passed. It runs in the page's world,
// before the page's own scripts, and errs on the side of "could".
constexpr const char* kLaterWorkScript = R"JS((function(){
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
})();)JS";

// Keeps, in the program's script world, the time the document last
// changed, from its very start: a capture tells by it whether the page has
// been still for a while without having to watch it for that long.
constexpr const char* kChangeClockScript = R"JS((function(){
  var last = performance.now();
  new MutationObserver(function(){ last = performance.now(); })
    .observe(document, {subtree: true, childList: true, attributes: true, characterData: true});
  window.__kw52LastChange = function(){ return last; };
})();)JS";

}  // namespace

WebKitUserContentManager* NewContentManager() {
    WebKitUserContentManager* manager = webkit_user_content_manager_new();
    WebKitUserStyleSheet* sheet = webkit_user_style_sheet_new(kScrollbarStyle, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                              WEBKIT_USER_STYLE_LEVEL_USER, nullptr, nullptr);
    webkit_user_content_manager_add_style_sheet(manager, sheet);
    webkit_user_style_sheet_unref(sheet);
    WebKitUserScript* timers = webkit_user_script_new(kTimerCountScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, timers);
    webkit_user_script_unref(timers);
    WebKitUserScript* scrolling = webkit_user_script_new(kScrollWatchScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, scrolling);
    webkit_user_script_unref(scrolling);
    WebKitUserScript* later = webkit_user_script_new(kLaterWorkScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, later);
    webkit_user_script_unref(later);
    WebKitUserScript* clock =
        webkit_user_script_new_for_world(kChangeClockScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kIsolatedWorld, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, clock);
    webkit_user_script_unref(clock);
    return manager;
}

}  // namespace kw52
