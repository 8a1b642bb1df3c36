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
(function () {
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
});
