// Whether the page's watch named args.name answers a plain "no" (false).
// Anything else (no watch, a page that redefined it) is not a "no".
(function (args) {
  return window[args.name] === false;
});
