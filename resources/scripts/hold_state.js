// Holds the page in the state it is in while its tiles are taken: a page
// that restyles something because the capture scrolled it (a sticky header
// made slim once it is no longer wholly in view, a box faded out once it
// left the view) has each such change of a class, a style or `hidden` put
// back before it is laid out again, so every tile shows the page as it was
// when its length was measured. What the page adds or removes is left as
// it is. The capture's own changes go through __kw52Hold.own.
(function () {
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
});
