// Scrolls the view to args.top for a tile of the capture. Answers
// "reached,end,held": where the view went, the furthest it can go, and 1
// while the layout marked by mark_layout.js has not moved (else 0).
(function (args) {
  window.scrollTo({left: 0, top: args.top, behavior: 'instant'});
  var se = document.scrollingElement || document.documentElement;
  return [Math.round(window.scrollY), Math.round(se.scrollHeight - se.clientHeight),
          (window.__kw52Held ? window.__kw52Held() : true) ? 1 : 0].join(',');
});
