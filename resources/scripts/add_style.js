// Adds args.css to the page as one more style sheet, after the page's own:
// where both set the same thing, it wins.
(function (args) {
  var s = document.createElement('style');
  s.textContent = args.css;
  (document.head || document.documentElement).appendChild(s);
  return true;
});
