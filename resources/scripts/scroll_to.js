// Puts the view back at (args.left, args.top), where the capture found it.
(function (args) {
  window.scrollTo({left: args.left, top: args.top, behavior: 'instant'});
  return true;
});
