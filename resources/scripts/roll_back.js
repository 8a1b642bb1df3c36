// Puts back what unroll.js changed, and the element's scroll position.
(function () {
  var u = window.__kw52Unrolled;
  if (!u) return false;
  u.kept.forEach(function(k){
    if (k[1] === null) k[0].removeAttribute('style'); else k[0].setAttribute('style', k[1]);
  });
  u.element.scrollTop = u.scrollTop;
  delete window.__kw52Unrolled;
  return true;
});
