#include "capture/page_capture.h"

#include "capture/cropped_sink.h"
#include "platform/result.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <new>
#include <set>
#include <vector>

#include <glib.h>

#include "capture/scrollbar_strip.h"
#include "platform/js_string.h"
#include "platform/main_loop.h"
#include "platform/web_browser.h"

namespace kw52 {

namespace {

const char* const kTooLong = "网页过长，内存不足，无法截图";
const char* const kUnreadable = "无法读取网页的尺寸";
const char* const kNoSnapshot = "网页引擎未能生成截图";
const char* const kKeptChanging = "the page kept changing while it was captured";
const char* const kKeptScrolling = "the page kept scrolling away from where the capture put it";
const char* const kKeptNavigating = "the page kept navigating";
const char* const kNoElementBox = "the element takes no room on the page";

// The box of the first element that matches SELECTOR, in document CSS
// pixels ("left,top,width,height"), after it is made to show all it holds
// when it scrolls inside itself; "none" without a match, "bad" for a
// selector that is not one.
const char* const kElementBoxScript = R"JS((function(){
  var el;
  try { el = document.querySelector(SELECTOR); } catch (e) { return 'bad'; }
  if (!el) return 'none';
  var style = getComputedStyle(el), clips = /(auto|scroll|hidden|overlay)/;
  if (el.scrollHeight > el.clientHeight + 1 && clips.test(style.overflowY)) {
    el.style.setProperty('overflow-y', 'visible', 'important');
    el.style.setProperty('height', 'auto', 'important');
    el.style.setProperty('max-height', 'none', 'important');
  }
  if (el.scrollWidth > el.clientWidth + 1 && clips.test(style.overflowX)) {
    el.style.setProperty('overflow-x', 'visible', 'important');
    el.style.setProperty('width', 'max-content', 'important');
    el.style.setProperty('max-width', 'none', 'important');
  }
  var r = el.getBoundingClientRect();
  return [r.left + window.scrollX, r.top + window.scrollY, r.width, r.height].join(',');
})())JS";

// Rows handed to the sink at a time from a one-piece snapshot.
constexpr int kBandRows = 1024;
// Tiles asked for ahead of the one being joined: the engine paints the next
// ones while this process copies and encodes.
constexpr std::size_t kTilesAhead = 3;
constexpr int kTileTimeoutMs = 60000;
// Times a tile is asked for again when the view was not where it was sent.
constexpr int kScrollRetries = 2;
// How long a page must have been still (no change to the document) once
// nothing it asked for is on its way and none of its short timers is left,
// and the longest wait for all that: a page that never rests (an animation
// driven by a script) is taken as it is. The stillness only covers what is
// not seen coming: a frame's callback, an idle callback, a change made as
// an answer was read.
constexpr int kQuietMs = 100;
constexpr int kQuietLimitMs = 4000;
// A request on its way for longer than this is a stream or a long poll,
// not content still to come.
constexpr int kStreamMs = 2000;
// The longest wait for a page's web fonts.
constexpr int kFontsLimitMs = 8000;
// New pages a capture follows before it gives up on a page that navigates
// again and again.
constexpr int kNavigationsFollowed = 3;

// Every script below runs in the program's own script world: the page can
// neither replace what they call nor see what they keep.

// Fixed and sticky elements sit at the top of every tile of a scrolled view;
// after the first tile they are hidden so that they appear once, at the top.
const char* const kHideFloatingScript =
    R"JS((window.__kw52Hold ? window.__kw52Hold.own : function(f){ return f(); })(function(){
  var hidden = [];
  var all = document.getElementsByTagName('*');
  for (var i = 0; i < all.length; i++) {
    var p = getComputedStyle(all[i]).position;
    if (p == 'fixed' || p == 'sticky') hidden.push(all[i]);
  }
  hidden.forEach(function(el){
    el.dataset.kw52Visibility = el.style.getPropertyValue('visibility');
    el.dataset.kw52Priority = el.style.getPropertyPriority('visibility');
    el.style.setProperty('visibility', 'hidden', 'important');
  });
  window.__kw52Hidden = hidden;
  return hidden.length;
}))JS";

const char* const kRestoreFloatingScript =
    R"JS((window.__kw52Hold ? window.__kw52Hold.own : function(f){ return f(); })(function(){
  (window.__kw52Hidden || []).forEach(function(el){
    el.style.setProperty('visibility', el.dataset.kw52Visibility, el.dataset.kw52Priority);
    delete el.dataset.kw52Visibility; delete el.dataset.kw52Priority;
  });
  delete window.__kw52Hidden;
  return true;
}))JS";

// Holds the page in the state it is in while its tiles are taken: a page
// that restyles something because the capture scrolled it (a sticky header
// made slim once it is no longer wholly in view, a box faded out once it
// left the view) has each such change of a class, a style or `hidden` put
// back before it is laid out again, so every tile shows the page as it was
// when its length was measured. What the page adds or removes is left as
// it is. The capture's own changes go through __kw52Hold.own.
const char* const kHoldStateScript = R"JS((function(){
  if (window.__kw52Hold) return true;
  function undo(records) {
    for (var i = records.length - 1; i >= 0; i--) {
      var r = records[i];
      if (r.oldValue === null) r.target.removeAttribute(r.attributeName);
      else r.target.setAttribute(r.attributeName, r.oldValue);
    }
  }
  // Putting a change back is a change too: its records are dropped.
  var held = new MutationObserver(function(records){ undo(records); held.takeRecords(); });
  held.observe(document, {subtree: true, attributes: true, attributeOldValue: true,
                          attributeFilter: ['class', 'style', 'hidden']});
  window.__kw52Hold = {
    own: function(change) {
      undo(held.takeRecords());
      held.takeRecords();
      try { return change(); } finally { held.takeRecords(); }
    },
    release: function() {
      undo(held.takeRecords());
      held.disconnect();
      delete window.__kw52Hold;
    }
  };
  return true;
})())JS";

const char* const kReleaseStateScript = "window.__kw52Hold ? (window.__kw52Hold.release(), true) : false";

// Styles that make the page draw differently from one moment to the next
// are put aside while it is captured: content that the engine lays out
// only near the view (content-visibility:auto, skipped elsewhere and
// sized by a guess, so the layout moves as the capture scrolls) is laid
// out whole, and scroll snapping, which moves the view away from where
// the capture puts it, is turned off. Content hidden on purpose
// (content-visibility:hidden) stays hidden. The changed styles are kept to
// be put back. Answers how many elements it changed.
const char* const kSteadyStyleScript = R"JS((function(){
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
})())JS";

const char* const kRestoreStyleScript = R"JS((function(){
  var kept = window.__kw52Steadied || [];
  for (var i = kept.length - 1; i >= 0; i--) {
    var k = kept[i];
    if (k[2]) k[0].style.setProperty(k[1], k[2], k[3]); else k[0].style.removeProperty(k[1]);
  }
  delete window.__kw52Steadied;
  return true;
})())JS";

// An element that scrolls shows a scroll bar while its content overflows
// it; when the content shrinks later (its web font came in after the first
// layout), the engine may keep a bar it no longer needs, or lack one it now
// needs, and which it does depends on when the font came. Every element
// that scrolls (or whose content overflows it) gets its box made anew, all
// at once, so that every capture of the page lays it out the same. Their
// scroll positions are kept. Answers how many boxes it made anew.
const char* const kStaleScrollbarScript = R"JS((function(){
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
})())JS";

// Waits (as an async function body) for the page's web fonts and for its
// images that are on their way, at most LIMIT ms. Images that wait to come
// into view count only after the page was scrolled through (LAZY). Fonts
// are waited for at most FONTS ms in all, from the first wait on this
// page: a font that never comes (a request the server never answers)
// leaves the text in its fallback font, and the rest of the time-out to
// the page.
const char* const kSettleScript = R"JS(
  var deadline = Date.now() + LIMIT;
  if (!window.__kw52FontsUntil) window.__kw52FontsUntil = Date.now() + FONTS;
  function within(p, until) {
    var end = Math.min(deadline, until || deadline);
    return Promise.race([p, new Promise(function(r){ setTimeout(r, Math.max(0, end - Date.now())); })]);
  }
  if (document.fonts) await within(document.fonts.ready, window.__kw52FontsUntil);
  var waiting = Array.prototype.filter.call(document.images, function(img){
    if (img.complete) return false;
    if (img.loading == 'lazy') return LAZY && img.getClientRects().length > 0;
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
)JS";

// A page whose document does not scroll but one of its elements does, over
// most of the view (a body or a main element beside a sidebar that scrolls
// the content), is unrolled: that element and those around it are made as
// tall as their content, so the document scrolls instead and the element's
// whole content is laid out in place. The changed styles are kept to be put
// back. Answers whether it unrolled anything.
const char* const kUnrollScript = R"JS((function(){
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
  for (var el = best; el; el = el.parentElement) chain.push(el);
  // Fixed elements beside it (a sidebar) stay where the first view shows
  // them, as one with the document: they come out once, at the top.
  var fixed = [];
  for (var i = 0; i < all.length; i++)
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
})())JS";

const char* const kRollBackScript = R"JS((function(){
  var u = window.__kw52Unrolled;
  if (!u) return false;
  u.kept.forEach(function(k){
    if (k[1] === null) k[0].removeAttribute('style'); else k[0].setAttribute('style', k[1]);
  });
  u.element.scrollTop = u.scrollTop;
  delete window.__kw52Unrolled;
  return true;
})())JS";

// Scrolls (as an async function body) one view at a time down to the
// length the page has now, then back, so that what waits to come into view
// (images, boxes faded in by an observer, content a scroll handler adds)
// is there. At each stop it waits for the page's rendering (where an
// observer answers) and for the short timers the page set since the
// scroll (a throttled handler's last call, a handler that waits for
// scrolling to stop, an image that must stay in view a while), then, on a
// page that answers a scroll only later (LEARN), that long again: the
// first stops that scroll learn how late it answers; a page that answers
// at once, not at all or never rests gets no more than the rendering,
// which keeps the pass short. A page that listens to scrolling, was made
// to ask for something new by the pass, and let some stops pass without
// a word (a handler that ignores scroll events that come too soon after
// the one it took) has those stops visited again, each a while after the
// scroll before it. Timers the page's answers set are waited for after
// the pass. Answers the length it scrolled down to: 0 for a page no taller
// than the view.
const char* const kScrollThroughScript = R"JS(
  var deadline = performance.now() + LIMIT;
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
  var learning = LEARN ? 2 : 0, late = 0, restless = false, lastScroll = 0;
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
  if (LEARN && silent.length && asked() != first) {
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
)JS";

// Waits (as an async function body) until the page has been quiet for
// SETTLE ms: the document unchanged, no resource come in, as many images
// still on their way and the same length, at most LIMIT ms. Quiet already
// before the wait counts, so a page that is done costs nothing. A page
// that can no longer change by itself (IDLE) is quiet once one rendering
// update, where its observers answer, changed nothing, or at once when
// nothing of it answers a rendering update (not FRAME): it answers "idle".
const char* const kQuietScript = R"JS(
  var deadline = performance.now() + LIMIT;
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
  if (IDLE) {
    var changed = lastChange();
    if (FRAME) await Promise.race([
      new Promise(function(r){ requestAnimationFrame(function(){ setTimeout(function(){ setTimeout(r, 0); }, 0); }); }),
      new Promise(function(r){ setTimeout(r, 200); })]);
    if (state() == seen && lastChange() == changed) return 'idle';
    seen = state();
  }
  // Rendering updates counted while this waits: a page that works in
  // frames (a frame loop) has held still only once some have passed, and
  // the engine renders the first frames after a load slowly, the more so
  // on a busy machine. A page that never ASKED for a frame is not waited
  // for more than thrice SETTLE in a view that renders none.
  var frames = 0, counting = true;
  (function count(){ requestAnimationFrame(function(){ frames++; if (counting) count(); }); })();
  var mark = since, framesAtMark = 0;
  try {
    for (;;) {
      if (window.__kw52LastChange) since = Math.max(since, window.__kw52LastChange());
      if (since != mark) { mark = since; framesAtMark = frames; }
      var still = performance.now() - since;
      if (still >= SETTLE && (frames - framesAtMark >= 2 || (!ASKED && still >= 3 * SETTLE))) return true;
      if (performance.now() >= deadline) return false;
      await new Promise(function(r){ setTimeout(r, still >= SETTLE ? 10 : 50); });
      var now = state();
      if (now != seen) { seen = now; since = performance.now(); }
    }
  } finally {
    counting = false;
  }
)JS";

// Notes where elements spread over the page's length are in the document,
// so that a moved layout (content put in or taken out above them) is told
// from one that only grew at its end. Defines __kw52Held() for the check.
const char* const kMarkLayoutScript = R"JS((function(){
  var se = document.scrollingElement || document.documentElement;
  var slot = Math.max(se.scrollHeight / 64, 1), slots = {}, marks = [];
  function top(el) { var t = 0; for (var e = el; e; e = e.offsetParent) t += e.offsetTop; return t; }
  function floating(el) {
    for (var e = el; e; e = e.parentElement) {
      var p = getComputedStyle(e).position;
      if (p == 'fixed' || p == 'sticky') return true;
    }
    return false;
  }
  var walker = document.createTreeWalker(document.body || document.documentElement, NodeFilter.SHOW_ELEMENT);
  for (var el = walker.nextNode(), n = 0; el && n < 20000; el = walker.nextNode(), n++) {
    if (!(el instanceof HTMLElement) || !el.offsetHeight) continue;
    var t = top(el), k = Math.floor(t / slot);
    if (slots[k] || floating(el)) continue;
    slots[k] = true;
    marks.push([el, t]);
  }
  window.__kw52Held = function(){
    for (var i = 0; i < marks.length; i++)
      if (!marks[i][0].isConnected || Math.abs(top(marks[i][0]) - marks[i][1]) > 0.5) return false;
    return true;
  };
  return marks.length;
})())JS";

const char* const kScrollLengthScript = "(document.scrollingElement || document.documentElement).scrollHeight";

const char* const kHeldScript = "window.__kw52Held ? window.__kw52Held() : true";

// What the set-up scripts' capitalised words stand for.
struct ScriptWords {
    int limitMs = 0;    // LIMIT: the time the script may take
    bool lazy = false;  // LAZY: images that wait to come into view count
    bool idle = false;  // IDLE: the page can no longer change by itself
    bool frame = true;  // FRAME: something of the page answers a rendering update
    bool asked = true;  // ASKED: the page has asked for an animation frame
    bool learn = true;  // LEARN: the page could answer a scroll only a while later
};

std::string Filled(std::string script, const ScriptWords& words) {
    const auto yes = [](bool b) { return std::string(b ? "true" : "false"); };
    const std::pair<const char*, std::string> values[] = {
        {"FRAME", yes(words.frame)},
        {"ASKED", yes(words.asked)},
        {"LEARN", yes(words.learn)},
        {"IDLE", yes(words.idle)},
        {"LIMIT", std::to_string(std::max(words.limitMs, 0))},
        {"SETTLE", std::to_string(kQuietMs)},
        {"FONTS", std::to_string(kFontsLimitMs)},
        {"LAZY", yes(words.lazy)},
    };
    for (const auto& [word, value] : values)
        for (auto at = script.find(word); at != std::string::npos; at = script.find(word, at + value.size()))
            script.replace(at, std::strlen(word), value);
    return script;
}

// Readies the page for measuring: its fonts and images in, the page
// still, the element that scrolls its content unrolled, and, when asked,
// scrolled through. Puts the page back as it was when it ends, unless the
// page went away meanwhile (a navigation): the new one is left alone.
class PageSetup {
public:
    // `stop` is asked while it waits: true ends the setup early (the
    // capture is cancelled).
    PageSetup(WebBrowser& browser, const CaptureOptions& options, int limitMs, std::function<bool()> stop)
        : browser_(browser), loads_(browser.LoadsStarted()), stop_(std::move(stop)) {
        saved_ = browser.EvaluateIsolatedScript("[window.scrollX, window.scrollY].join(',')");
        const auto until = Clock::now() + std::chrono::milliseconds(std::max(limitMs, 0));
        const auto left = [until] {
            return static_cast<int>(std::max<long long>(
                0, std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count()));
        };
        const auto gone = [this] { return Gone(); };
        steadied_ = browser.EvaluateIsolatedScript(kSteadyStyleScript).value_or("0") != "0";
        // A page that already could react to scrolling is scrolled through
        // first: what comes as it comes into view is then on its way while
        // the page's first view is waited for, not after it.
        const bool scrolling = options.loadLazy && !options.firstViewOnly;
        std::optional<std::string> hooks;
        int covered = 0;
        if (scrolling && browser.MayReactToScrolling()) {
            hooks = browser.ScrollHooks();
            covered = ScrollThrough(left());
            if (Gone()) return;
        }
        browser.CallIsolatedAsyncFunction(Filled(kSettleScript, {.limitMs = left(), .lazy = covered > 0}),
                                          left() + 2000, gone);
        if (Gone()) return;
        AwaitQuiet(left());
        if (Gone()) return;
        browser.EvaluateIsolatedScript(kStaleScrollbarScript);
        unrolled_ = browser.EvaluateIsolatedScript(kUnrollScript) == "true";
        if (!scrolling || !browser.MayReactToScrolling()) return;
        // Scrolled through again when the first pass may have missed
        // something: the content now scrolls in another element, the page
        // grew past where the pass went, or it set up new things that
        // answer scrolling (observers, handlers, lazy images, frames).
        if (covered > 0 && !unrolled_ && hooks && browser.ScrollHooks() == hooks &&
            std::atoi(browser.EvaluateIsolatedScript(kScrollLengthScript).value_or("0").c_str()) <= covered + 1)
            return;
        if (ScrollThrough(left()) > 0) {
            if (Gone()) return;
            browser.CallIsolatedAsyncFunction(Filled(kSettleScript, {.limitMs = left(), .lazy = true}), left() + 2000,
                                              gone);
            if (Gone()) return;
            AwaitQuiet(left());
            if (Gone()) return;
            browser.EvaluateIsolatedScript(kStaleScrollbarScript);
        }
    }
    ~PageSetup() {
        if (Navigated()) return;
        ReleaseState();
        if (hidden_) browser_.EvaluateIsolatedScript(kRestoreFloatingScript);
        if (unrolled_) browser_.EvaluateIsolatedScript(kRollBackScript);
        if (steadied_) browser_.EvaluateIsolatedScript(kRestoreStyleScript);
        std::string xy = saved_.value_or("0,0");
        xy.erase(std::remove(xy.begin(), xy.end(), '"'), xy.end());
        if (xy.find(',') == std::string::npos) xy = "0,0";
        browser_.EvaluateIsolatedScript("window.scrollTo({left: " + xy.substr(0, xy.find(',')) +
                                        ", top: " + xy.substr(xy.find(',') + 1) + ", behavior: 'instant'}); true");
    }
    // Whether the top frame began to load another document since the setup
    // began: what is shown from then on is no longer the page set up.
    bool Navigated() const { return browser_.LoadsStarted() != loads_; }
    // Fixed and sticky elements, once shown in the first tile.
    void HideFloating() {
        if (hidden_) return;
        browser_.EvaluateIsolatedScript(kHideFloatingScript);
        hidden_ = true;
    }
    void ShowFloating() {
        if (!hidden_) return;
        browser_.EvaluateIsolatedScript(kRestoreFloatingScript);
        hidden_ = false;
    }
    // The page held in its present state while its tiles are taken, and
    // let go.
    void HoldState() {
        browser_.EvaluateIsolatedScript(kHoldStateScript);
        held_ = true;
    }
    void ReleaseState() {
        if (!held_) return;
        browser_.EvaluateIsolatedScript(kReleaseStateScript);
        held_ = false;
    }

private:
    using Clock = std::chrono::steady_clock;
    bool Gone() const { return Navigated() || (stop_ && stop_()); }
    // Scrolls the page through within `limitMs`; answers the length it
    // went down to, 0 when the page is no taller than the view.
    int ScrollThrough(int limitMs) {
        const bool late = browser_.MayAnswerScrollingLate();
        const auto covered = browser_.CallIsolatedAsyncFunction(
            Filled(kScrollThroughScript, {.limitMs = limitMs, .lazy = true, .learn = late}), limitMs + 2000,
            [this] { return Gone(); });
        return covered ? std::max(std::atoi(covered->c_str()), 0) : 0;
    }
    // Until the page has been still for a moment and none of its own short
    // timers is still to run (a page that fills itself in a second after
    // its load), at most kQuietLimitMs.
    void AwaitQuiet(int limitMs) {
        const auto until = Clock::now() + std::chrono::milliseconds(std::clamp(limitMs, 0, kQuietLimitMs));
        const auto left = [until] {
            return static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count());
        };
        const auto gone = [this] { return Gone(); };
        const auto busy = [this] { return browser_.PendingSubresources(kStreamMs) > 0; };
        // A page that did not rest the first time is not waited for again.
        if (restless_) return;
        while (left() > 0 && !Gone()) {
            // Nothing on its way (a request ages out of the count while
            // this waits), none of its short timers to run, then still.
            while (left() > 0 && !Gone() && busy())
                TurnMainLoopUntil([&] { return !busy() || Gone(); }, std::min(left(), 100));
            while (left() > 0 && !Gone() && browser_.PendingPageTimers() > 0)
                TurnMainLoopUntil(gone, std::min(left(), 50));
            // A page that can change only by what is counted here needs no
            // watching for stillness: one rendering update shows it is done.
            const bool idle = !browser_.MayWorkLater();
            const bool frame = !idle || browser_.MayAnswerRendering();
            const bool asked = !idle && browser_.MayAskForFrames();
            const auto quiet = browser_.CallIsolatedAsyncFunction(
                Filled(kQuietScript, {.limitMs = left(), .idle = idle, .frame = frame, .asked = asked}), left() + 2000,
                gone);
            if (Gone()) return;
            if (!busy() && browser_.PendingPageTimers() == 0 && (quiet != "\"idle\"" || !browser_.MayWorkLater()))
                return;
        }
        restless_ = left() <= 0;
    }

    WebBrowser& browser_;
    const unsigned long loads_;
    const std::function<bool()> stop_;
    std::optional<std::string> saved_;
    bool unrolled_ = false, hidden_ = false, restless_ = false, steadied_ = false, held_ = false;
};

class BusyGuard {
public:
    explicit BusyGuard(WebBrowser* browser) : browser_(browser), owned_(Running().insert(browser).second) {}
    ~BusyGuard() {
        if (owned_) Running().erase(browser_);
    }
    bool owned() const { return owned_; }

private:
    static std::set<WebBrowser*>& Running() {
        static std::set<WebBrowser*> running;
        return running;
    }
    WebBrowser* browser_;
    bool owned_;
};

// Turns snapshot rows into the picture's bands, in order: the page's rows,
// the drawn scroll bar beside them, and padding below.
class BandWriter {
public:
    BandWriter(PictureSink& sink, int width, int height, int stripX, uint32_t background, bool strip,
               const CaptureHooks& hooks)
        : sink_(sink),
          width_(width),
          height_(height),
          stripX_(stripX),
          background_(background),
          strip_(strip),
          hooks_(hooks) {}

    // The surface's rows [fromRow, fromRow + rows) become the picture's next
    // rows. They are handed on where they are, without a copy; the scroll
    // bar, when kept, is painted over the surface's own columns.
    bool put(const Cairo::RefPtr<Cairo::ImageSurface>& surface, int fromRow, int rows) {
        if (cancelled()) return false;
        surface->flush();
        unsigned char* data = surface->get_data();
        const std::size_t stride = surface->get_stride();
        const auto owner = std::make_shared<Cairo::RefPtr<Cairo::ImageSurface>>(surface);
        for (int done = 0; done < rows;) {
            const int count = std::min({kBandRows, rows - done, height_ - row_});
            if (count <= 0) return true;
            unsigned char* first = data + std::size_t(fromRow + done) * stride;
            bool sent;
            if (surface->get_width() >= width_) {
                if (strip_) PaintScrollbarStrip(first, stride, count, stripX_, width_ - stripX_, row_, height_);
                sent = send(PictureBand{owner, first, stride, width_, count});
            } else {
                auto band = std::make_shared<Picture>(width_, count, background_);
                band->copyRows(0, first, stride, surface->get_width(), count);
                if (strip_) PaintScrollbarStrip(*band, stripX_, width_ - stripX_, row_, height_);
                sent = send(PictureBand::Of(std::move(band)));
            }
            if (!sent) return false;
            done += count;
        }
        return true;
    }
    // Pads the picture to its full height and hands on its last band, which
    // is held back until then: the sink may end the file with it, and the
    // capture first checks that the page held still.
    bool finish() {
        while (row_ < height_) {
            auto band = std::make_shared<Picture>(width_, std::min(kBandRows, height_ - row_), background_);
            if (strip_) PaintScrollbarStrip(*band, stripX_, width_ - stripX_, row_, height_);
            if (!send(PictureBand::Of(std::move(band)))) return false;
        }
        if (!last_) return true;
        PictureBand band = std::move(*last_);
        last_.reset();
        return deliver(std::move(band));
    }
    bool stopped() const { return stopped_; }
    bool cancelled() const { return hooks_.cancelled && hooks_.cancelled(); }

private:
    bool send(PictureBand band) {
        row_ += band.rows;
        if (row_ >= height_) {
            last_ = std::move(band);
            return true;
        }
        return deliver(std::move(band));
    }
    bool deliver(PictureBand band) {
        const int rows = band.rows;
        if (!sink_.put(std::move(band))) {
            stopped_ = true;
            return false;
        }
        delivered_ += rows;
        if (hooks_.progress) hooks_.progress(std::min(delivered_, height_), height_);
        return true;
    }

    PictureSink& sink_;
    const int width_, height_, stripX_;
    const uint32_t background_;
    const bool strip_;
    const CaptureHooks& hooks_;
    int row_ = 0, delivered_ = 0;
    std::optional<PictureBand> last_;
    bool stopped_ = false;
};

// How one pass over the page ended.
enum class Pass {
    Done,       // every row of the measured length was handed on
    Failed,     // the engine gave no picture
    Stopped,    // the sink stopped it
    Changed,    // the page's layout moved under the capture
    Scrolled,   // the view was not where the capture put it
    Navigated,  // the page went on to another document
};

// Whole document in one snapshot.
Pass CaptureInOnePiece(WebBrowser& browser, const PageSetup& setup, BandWriter& writer, int pageRows) {
    auto surface = browser.Snapshot(WebBrowser::SnapshotRegion::FullDocument);
    if (setup.Navigated()) return Pass::Navigated;
    if (!surface) return Pass::Failed;
    if (!writer.put(surface, 0, std::min(pageRows, surface->get_height()))) return Pass::Stopped;
    return Pass::Done;
}

// One view height of the page: where the view was before and after the
// engine painted it, and the visible part, as the engine answers them.
struct Tile {
    int y = 0;
    bool scrolled = false, snapped = false, checked = false;
    std::optional<std::string> reached, after;
    Cairo::RefPtr<Cairo::ImageSurface> surface;
};

std::shared_ptr<Tile> RequestTile(WebBrowser& browser, int y) {
    auto tile = std::make_shared<Tile>();
    tile->y = y;
    browser.EvaluateIsolatedScriptAsync(
        "(function(){ window.scrollTo({left: 0, top: " + std::to_string(y) +
            ", behavior: 'instant'}); var se = document.scrollingElement || document.documentElement;"
            " return [Math.round(window.scrollY), Math.round(se.scrollHeight - se.clientHeight), (" +
            kHeldScript + ") ? 1 : 0].join(','); })()",
        [tile](std::optional<std::string> json) {
            tile->reached = std::move(json);
            tile->scrolled = true;
        });
    browser.SnapshotAsync(WebBrowser::SnapshotRegion::Visible,
                          [tile](Cairo::RefPtr<Cairo::ImageSurface> surface, std::string) {
                              tile->surface = std::move(surface);
                              tile->snapped = true;
                          });
    browser.EvaluateIsolatedScriptAsync("Math.round(window.scrollY)", [tile](std::optional<std::string> json) {
        tile->after = std::move(json);
        tile->checked = true;
    });
    return tile;
}

// False after the time limit, or once the capture is cancelled.
bool AwaitTile(const Tile& tile, const BandWriter& writer) {
    return TurnMainLoopUntil([&] { return (tile.scrolled && tile.snapped && tile.checked) || writer.cancelled(); },
                             kTileTimeoutMs) &&
           !writer.cancelled();
}

// "a,b,c" (a JSON string) -> {a, b, c}.
std::vector<long> Numbers(std::string text) {
    text.erase(std::remove(text.begin(), text.end(), '"'), text.end());
    std::vector<long> numbers;
    for (std::size_t start = 0; start <= text.size();) {
        const auto comma = text.find(',', start);
        numbers.push_back(std::atol(text.substr(start, comma - start).c_str()));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return numbers;
}

// Scrolls the view down the page one view height at a time and joins the
// visible parts. The view keeps its size, so the page keeps its layout.
// The engine carries out scrolls and snapshots in order, so the next tiles
// are asked for before this one is joined. Each tile is checked: the view
// stood where it was sent (the page's end aside) while it was painted, and
// the page's layout had not moved. Scrolling is in CSS pixels, the surfaces
// are in device pixels.
Pass CaptureInTiles(WebBrowser& browser, PageSetup& setup, BandWriter& writer, int pageHeight, int scale) {
    std::deque<std::shared_ptr<Tile>> ahead;
    const auto drain = [&] {
        for (const auto& tile : ahead) AwaitTile(*tile, writer);
        ahead.clear();
    };
    Pass pass = Pass::Done;
    int step = 0;  // the view's height, once the first tile tells it
    int next = 0;  // where the next tile asked for starts
    int retries = 0;
    for (int y = 0; y < pageHeight;) {
        if (ahead.empty()) next = y;
        while (ahead.size() < (step > 0 ? kTilesAhead : 1) && next < pageHeight) {
            ahead.push_back(RequestTile(browser, next));
            next += std::max(step, 1);
        }
        const std::shared_ptr<Tile> tile = ahead.front();
        ahead.pop_front();
        const bool answered = AwaitTile(*tile, writer);
        if (setup.Navigated()) {
            pass = Pass::Navigated;
            break;
        }
        if (!answered || !tile->reached || !tile->after || !tile->surface) {
            pass = Pass::Failed;
            break;
        }
        if (tile->y != y) continue;  // asked for on a guess that did not hold
        const std::vector<long> reached = Numbers(*tile->reached);
        if (reached.size() != 3) {
            pass = Pass::Failed;
            break;
        }
        const long at = reached[0], end = reached[1];
        if (reached[2] != 1) {
            pass = Pass::Changed;
            break;
        }
        const bool placed = std::atol(tile->after->c_str()) == at && (at == y || (at < y && at == end));
        if (!placed) {
            // Sent again from here; a page that keeps moving the view fails.
            drain();
            if (++retries > kScrollRetries) {
                pass = Pass::Scrolled;
                break;
            }
            continue;
        }
        retries = 0;
        const int offset = y - static_cast<int>(at);
        const int surfaceRows = tile->surface->get_height() / scale;
        if (offset >= surfaceRows) {  // the page ends above the length measured
            pass = Pass::Changed;
            break;
        }
        const int rows = std::min(surfaceRows - offset, pageHeight - y);
        if (!writer.put(tile->surface, offset * scale, rows * scale)) {
            pass = Pass::Stopped;
            break;
        }
        y += rows;
        setup.HideFloating();
        if (step == 0) {
            step = surfaceRows;
        } else if (rows != step) {
            drain();  // the page did not scroll as planned: ask again from here
        }
    }
    // A cancelled capture waits for nothing more: its window is going away;
    // nor does one whose page went away.
    if (writer.cancelled()) return Pass::Stopped;
    if (pass == Pass::Navigated) return pass;
    drain();
    return pass;
}

struct Measure {
    PageMetrics metrics;
    int height = 0;
};

// A picture is never shorter than the view: a short page shows the rest of
// the view in its background, as on the screen.
std::optional<Measure> MeasurePage(WebBrowser& browser) {
    const auto answer = browser.EvaluateIsolatedScript(kMetricsScript);
    const auto metrics = answer ? ParsePageMetrics(*answer) : std::nullopt;
    if (!metrics) return std::nullopt;
    return Measure{*metrics, std::max(DocumentHeight(*metrics), metrics->viewHeight)};
}

}  // namespace

bool WholePictureSink::restart(int width, int height, uint32_t background) {
    row_ = 0;
    return begin(width, height, background);
}

bool WholePictureSink::begin(int width, int height, uint32_t background) {
    row_ = 0;
    try {
        picture = std::make_shared<Picture>(width, height, background);
    } catch (const std::bad_alloc&) {
        return false;
    } catch (const std::length_error&) {
        return false;
    }
    return true;
}

bool WholePictureSink::put(PictureBand band) {
    const int rows = std::min(band.rows, picture->height() - row_);
    if (rows > 0) picture->copyRows(row_, band.data, band.stride, band.width, rows);
    row_ += band.rows;
    return true;
}

CaptureResult CaptureDocument(WebBrowser& browser, const CaptureOptions& options) {
    return CaptureDocument(browser, options, CaptureHooks{});
}

CaptureResult CaptureDocument(WebBrowser& browser, const CaptureOptions& options, const CaptureHooks& hooks) {
    WholePictureSink sink;
    CaptureResult result = CaptureDocument(browser, options, hooks, sink);
    if (result) result.value().picture = std::move(sink.picture);
    return result;
}

int SetupPercent(int elapsedMs) {
    // Two seconds take it half-way, four three quarters.
    return static_cast<int>(kSetupPercent * (1.0 - std::exp2(-std::max(elapsedMs, 0) / 2000.0)));
}

int RowsPercent(long long rowsDone, long long rows) {
    if (rows <= 0) return kSetupPercent;
    return kSetupPercent + static_cast<int>(std::clamp(rowsDone, 0LL, rows) * (100 - kSetupPercent) / rows);
}

namespace {

// Tells `tell` how long the readying has taken, every 200 ms while it lives
// (the main loop turns in its waits).
class SetupTicks {
public:
    explicit SetupTicks(const std::function<void(int)>& tell) : tell_(tell), start_(g_get_monotonic_time()) {
        if (!tell_) return;
        source_ = g_timeout_add(200, &SetupTicks::Tick, this);
    }
    ~SetupTicks() {
        if (source_) g_source_remove(source_);
    }
    SetupTicks(const SetupTicks&) = delete;
    SetupTicks& operator=(const SetupTicks&) = delete;

private:
    static gboolean Tick(gpointer data) {
        auto* self = static_cast<SetupTicks*>(data);
        self->tell_(static_cast<int>((g_get_monotonic_time() - self->start_) / 1000));
        return G_SOURCE_CONTINUE;
    }
    const std::function<void(int)>& tell_;
    const gint64 start_;
    guint source_ = 0;
};

// One capture of the page the view shows now, set up, measured and drawn,
// with the change check. `begun` tells whether the sink was begun already
// (by a capture of a page the view showed before).
class PageCapture {
public:
    PageCapture(WebBrowser& browser, const CaptureOptions& options, const CaptureHooks& hooks, PictureSink& sink,
                Error& failure, bool& begun)
        : browser_(browser), options_(options), hooks_(hooks), sink_(sink), failure_(failure), begun_(begun) {}

    // Pass::Done, Pass::Navigated when the page went away, or how it failed
    // (`failure` set: its sentence stays empty when the sink stopped it).
    Pass Run(int limitMs) {
        std::optional<PageSetup> readied;
        {
            const SetupTicks ticks(hooks_.setupProgress);
            readied.emplace(browser_, options_, limitMs, [this] { return Cancelled(); });
        }
        PageSetup& setup = *readied;
        if (setup.Navigated()) return Pass::Navigated;
        if (Cancelled()) return Pass::Stopped;
        const int scale = browser_.ScaleFactor();
        // A page that changes while it is captured is captured once more;
        // when it changes again, the second picture stands if every one of
        // its pieces came from one layout (a page that only grows at its end).
        Pass pass = Pass::Done;
        for (int attempt = 1; attempt <= 2; ++attempt) {
            // The element first: unrolling it can change the page's length.
            std::optional<PictureRect> element;
            if (!options_.selector.empty()) {
                auto box = ElementBox();
                if (!box.ok()) return Fail(box.error().message);
                element = box.value();
            }
            const auto measure = MeasurePage(browser_);
            if (setup.Navigated()) return Pass::Navigated;
            if (Cancelled()) return Pass::Stopped;
            if (!measure) return Fail(kUnreadable);
            const PictureSize size = PlanPicture(measure->metrics.viewWidth, HeightToTake(*measure), options_);
            cutFrom_ = HeightToTake(*measure) < measure->height && !options_.firstViewOnly ? measure->height : 0;
            if (size.width <= 0 || size.height <= 0) return Fail(kUnreadable);
            if (static_cast<long long>(size.height) * scale > 2147483647LL) return Fail(kTooLong);
            // An element's box, in the picture's pixels, with its padding.
            std::optional<PictureRect> crop;
            if (element) {
                const int pad = std::max(options_.padding, 0);
                crop = CroppedSink::Within(
                    PictureRect{(element->x - pad) * scale, (element->y - pad) * scale,
                                (element->width + 2 * pad) * scale, (element->height + 2 * pad) * scale},
                    size.width * scale, size.height * scale);
                if (crop->width <= 0 || crop->height <= 0) return Fail(kNoElementBox);
            }
            if (hooks_.checkSize) {
                const int width = crop ? crop->width : size.width * scale;
                const int height = crop ? crop->height : size.height * scale;
                if (Status fits = hooks_.checkSize(width, height); !fits) {
                    failure_ = fits.error();
                    return Pass::Failed;
                }
            }
            const uint32_t background = measure->metrics.background;
            CroppedSink cropped(sink_, crop.value_or(PictureRect{}));
            PictureSink& target = crop ? static_cast<PictureSink&>(cropped) : sink_;
            if (!begun_ ? !target.begin(size.width * scale, size.height * scale, background)
                        : !target.restart(size.width * scale, size.height * scale, background))
                return Fail(!begun_ ? kTooLong : attempt == 1 ? kKeptNavigating : kKeptChanging);
            begun_ = true;
            browser_.EvaluateIsolatedScript(kMarkLayoutScript);
            setup.ShowFloating();
            setup.HoldState();
            BandWriter writer(target, size.width * scale, size.height * scale, size.pageWidth * scale, background,
                              options_.keepScrollbar, hooks_);
            // The first view alone is one tile: the whole document is not painted for it.
            pass = static_cast<long long>(size.pageHeight) * scale <= kSnapshotHeightLimit && !options_.firstViewOnly
                       ? CaptureInOnePiece(browser_, setup, writer, size.pageHeight * scale)
                       : Pass::Failed;
            if (pass == Pass::Failed && !writer.stopped())
                pass = CaptureInTiles(browser_, setup, writer, size.pageHeight, scale);
            if (Cancelled()) return Pass::Stopped;
            if (pass == Pass::Done) {
                const auto after = MeasurePage(browser_);
                const bool held = browser_.EvaluateIsolatedScript(kHeldScript) == "true";
                if (!held) {
                    pass = Pass::Changed;
                } else if (!after || HeightToTake(*after) != HeightToTake(*measure)) {
                    if (attempt == 1) pass = Pass::Changed;
                }
            }
            // The last band goes out only once the page is known to be the
            // one drawn from the first band on.
            if (setup.Navigated()) return Pass::Navigated;
            setup.ReleaseState();
            if (pass == Pass::Done) {
                if (!writer.finish()) return Pass::Stopped;
                return pass;
            }
            if (pass != Pass::Changed && pass != Pass::Scrolled) break;
        }
        switch (pass) {
            case Pass::Changed: failure_.message = kKeptChanging; break;
            case Pass::Scrolled: failure_.message = kKeptScrolling; break;
            case Pass::Failed: failure_.message = kNoSnapshot; break;
            default: break;  // stopped by the sink, which knows why
        }
        return pass;
    }

private:
    bool Cancelled() const { return hooks_.cancelled && hooks_.cancelled(); }

public:
    // The page's length when the picture stops short of it (maxHeight).
    int cutFrom() const { return cutFrom_; }

private:
    // Where the element the options name is in the document (CSS px), once
    // any scrolling of its own is unrolled.
    Result<PictureRect> ElementBox() {
        const std::string script =
            std::string(kElementBoxScript)
                .replace(std::string(kElementBoxScript).find("SELECTOR"), 8, JsStringLiteral(options_.selector));
        const auto answer = browser_.EvaluateIsolatedScript(script);
        if (!answer || *answer == "\"bad\"")
            return kw52::Fail(ErrorKind::BadInput, "not a CSS selector: " + options_.selector);
        if (*answer == "\"none\"") return kw52::Fail(ErrorKind::BadInput, "no element matches " + options_.selector);
        std::string text = *answer;
        text.erase(std::remove(text.begin(), text.end(), '"'), text.end());
        double box[4] = {};
        if (std::sscanf(text.c_str(), "%lf,%lf,%lf,%lf", &box[0], &box[1], &box[2], &box[3]) != 4)
            return kw52::Fail(ErrorKind::PageFailed, kUnreadable);
        // Whole pixels that hold all of the box.
        const int left = int(std::floor(box[0])), top = int(std::floor(box[1]));
        return PictureRect{left, top, int(std::ceil(box[0] + box[2])) - left, int(std::ceil(box[1] + box[3])) - top};
    }

    // The rows of the page the picture takes: all of them, or the first view's.
    int HeightToTake(const Measure& measure) const {
        const int height =
            options_.firstViewOnly ? std::min(measure.height, measure.metrics.viewHeight) : measure.height;
        return options_.maxHeight > 0 ? std::min(height, options_.maxHeight) : height;
    }
    Pass Fail(std::string error) {
        failure_.message = std::move(error);
        return Pass::Failed;
    }

    WebBrowser& browser_;
    const CaptureOptions& options_;
    const CaptureHooks& hooks_;
    PictureSink& sink_;
    Error& failure_;
    bool& begun_;
    int cutFrom_ = 0;
};

}  // namespace

CaptureResult CaptureDocument(WebBrowser& browser, const CaptureOptions& options, const CaptureHooks& hooks,
                              PictureSink& sink) {
    BusyGuard guard(&browser);
    if (!guard.owned()) return Fail(ErrorKind::Busy, "");
    const auto cancelled = [&] { return hooks.cancelled && hooks.cancelled(); };
    const Error stopped = Fail(ErrorKind::Cancelled, "");
    if (cancelled()) return stopped;
    // A page that goes on to another document while it is captured (a
    // script sets its location) is never joined with the new one: the new
    // page is let load and captured from its top, a few times at most.
    using Clock = std::chrono::steady_clock;
    const auto until = Clock::now() + std::chrono::milliseconds(std::max(options.settleTimeoutMs, 0));
    const auto left = [until] {
        return static_cast<int>(std::max<long long>(
            0, std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count()));
    };
    bool begun = false;
    CapturedPage page;
    for (int navigations = 0;; ++navigations) {
        if (navigations > 0) {
            if (navigations > kNavigationsFollowed) return Fail(ErrorKind::PageFailed, kKeptNavigating);
            TurnMainLoopUntil([&] { return !browser.IsLoading() || cancelled(); }, left());
            if (cancelled()) return stopped;
            // A page it went on to that never completes did not keep
            // navigating: it was not let finish.
            if (browser.IsLoading())
                return Fail(ErrorKind::PageFailed, "the page went on to " + browser.Url() + ", which did not complete");
            page.address = browser.Url();
        }
        Error failure = Fail(ErrorKind::PageFailed, "");
        PageCapture capture(browser, options, hooks, sink, failure, begun);
        const Pass pass = capture.Run(left());
        if (cancelled()) return stopped;
        page.cutFrom = capture.cutFrom();
        if (pass == Pass::Done) return page;
        if (pass != Pass::Navigated) return failure;
    }
}

}  // namespace kw52
