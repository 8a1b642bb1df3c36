// Whether the document is in and all that its load still waits for is web
// fonts (no image on its way either).
(function () {
  return document.readyState != 'loading' && !!document.fonts && document.fonts.status == 'loading' &&
         Array.prototype.every.call(document.images, function(i){ return i.complete; });
});
