// Unregisters every service worker the page's origin has registered (the
// website data, when cleared, leaves them). Answers how many there were.
(async function () {
  if (!navigator.serviceWorker) return 0;
  const registered = await navigator.serviceWorker.getRegistrations();
  await Promise.all(registered.map((r) => r.unregister()));
  return registered.length;
});
