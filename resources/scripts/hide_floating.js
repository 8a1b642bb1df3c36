// Fixed and sticky elements sit at the top of every tile of a scrolled view;
// after the first tile they are hidden so that they appear once, at the top.
// A change of the capture's own: it goes through the hold (hold_state.js).
(function () {
  return (window.__kw52Hold ? window.__kw52Hold.own : function(f){ return f(); })(function(){
    var hidden = [];
    var all = document.getElementsByTagName('*');
    for (var i = 0; i < all.length; i++) {
      var p = getComputedStyle(all[i]).position;
      if (p == 'fixed' || p == 'sticky') hidden.push(all[i]);
    }
    hidden.forEach(function(el){
      el.dataset.kw52Visibility = el.style.getPropertyValue('visibility');
      el.dataset.kw52Priority = el.style.getPropertyPriority('visibility');
      el.style.setProperty('visibility', 'hidden', 'important');
    });
    window.__kw52Hidden = hidden;
    return hidden.length;
  });
});
