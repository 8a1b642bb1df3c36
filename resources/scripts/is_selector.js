// Whether args.selector is a CSS selector the page can look up.
(function (args) {
  try { document.querySelector(args.selector); return true; } catch (e) { return false; }
});
