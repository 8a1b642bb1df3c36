// Full-page screenshots with Playwright and Debian's Chromium.
//   node playwright_shot.js OUT_PATTERN URL...   ("{n}" in OUT_PATTERN: 1, 2, ...)
// All URLs are captured in one browser, one page, one after the other.
const path = require('path');
const { chromium } = require(path.join(__dirname, '..', 'node_modules', 'playwright-core'));

(async () => {
  const [pattern, ...urls] = process.argv.slice(2);
  const browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
           '--disable-background-networking', '--disable-component-update', '--disable-sync'],
    // Playwright starts Chromium with a fresh --user-data-dir of its own each time.
  });
  let failed = 0;
  try {
    const page = await browser.newPage({ viewport: { width: 1024, height: 768 } });
    for (let i = 0; i < urls.length; i++) {
      try {
        await page.goto(urls[i], { waitUntil: 'load', timeout: 120000 });
        await page.screenshot({ path: pattern.replace('{n}', String(i + 1)), fullPage: true, timeout: 300000 });
      } catch (e) {
        failed++;
        console.error(urls[i] + ': ' + e.message.split('\n')[0]);
      }
    }
  } finally {
    await browser.close();
  }
  process.exit(failed ? 1 : 0);
})();
