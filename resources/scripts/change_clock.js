// Keeps, in the program's script world, the time the document last
// changed, from its very start: a capture tells by it whether the page has
// been still for a while without having to watch it for that long.
(function () {
  var last = performance.now();
  new MutationObserver(function(){ last = performance.now(); })
    .observe(document, {subtree: true, childList: true, attributes: true, characterData: true});
  window.__kw52LastChange = function(){ return last; };
});
