// Shows again the fixed and sticky elements hide_floating.js hid, with the
// visibility each had. A change of the capture's own: it goes through the
// hold (hold_state.js).
(function () {
  return (window.__kw52Hold ? window.__kw52Hold.own : function(f){ return f(); })(function(){
    (window.__kw52Hidden || []).forEach(function(el){
      el.style.setProperty('visibility', el.dataset.kw52Visibility, el.dataset.kw52Priority);
      delete el.dataset.kw52Visibility; delete el.dataset.kw52Priority;
    });
    delete window.__kw52Hidden;
    return true;
  });
});
