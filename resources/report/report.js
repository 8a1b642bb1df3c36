for (const slider of document.querySelectorAll('.slider')) {
  const side = slider.closest('figure').querySelector('.old-side');
  const wipe = () => { side.style.width = slider.value + '%'; };
  slider.addEventListener('input', wipe);
  wipe();
}
