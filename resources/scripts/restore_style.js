// Puts back the styles steady_style.js changed.
(function () {
  var kept = window.__kw52Steadied || [];
  for (var i = kept.length - 1; i >= 0; i--) {
    var k = kept[i];
    if (k[2]) k[0].style.setProperty(k[1], k[2], k[3]); else k[0].style.removeProperty(k[1]);
  }
  delete window.__kw52Steadied;
  return true;
});
