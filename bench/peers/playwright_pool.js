// Playwright (Debian's Chromium) over a list of addresses with N pages open
// at once in one browser, the way Playwright users capture many pages.
//   node playwright_pool.js N OUT_DIR LIST_FILE     pictures OUT_DIR/{n}.png
//   node playwright_pool.js --latency RUNS URL      one warm page, RUNS captures
//                                                   one after another; prints each time (s)
const fs = require('fs');
const path = require('path');
const { chromium } = require(path.join(__dirname, '..', 'node_modules', 'playwright-core'));

async function launch() {
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
           '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
}

async function pool(n, outDir, listFile) {
  const urls = fs.readFileSync(listFile, 'utf8').split('\n').map(s => s.trim()).filter(s => s && !s.startsWith('#'));
  const browser = await launch();
  let next = 0, failed = 0;
  async function worker() {
    const page = await browser.newPage({ viewport: { width: 1024, height: 768 } });
    while (next < urls.length) {
      const i = next++;
      try {
        await page.goto(urls[i], { waitUntil: 'load', timeout: 120000 });
        await page.screenshot({ path: path.join(outDir, `${i + 1}.png`), fullPage: true, timeout: 300000 });
      } catch (e) {
        failed++;
        console.error(urls[i] + ': ' + e.message.split('\n')[0]);
      }
    }
    await page.close();
  }
  try {
    await Promise.all(Array.from({ length: n }, worker));
  } finally {
    await browser.close();
  }
  return failed;
}

async function latency(runs, url) {
  const browser = await launch();
  const page = await browser.newPage({ viewport: { width: 1024, height: 768 } });
  try {
    for (let i = 0; i < runs; i++) {
      const start = process.hrtime.bigint();
      await page.goto(url, { waitUntil: 'load', timeout: 120000 });
      await page.screenshot({ fullPage: true });
      console.log(Number(process.hrtime.bigint() - start) / 1e9);
    }
  } finally {
    await browser.close();
  }
  return 0;
}

(async () => {
  const args = process.argv.slice(2);
  const failed = args[0] === '--latency' ? await latency(+args[1], args[2]) : await pool(+args[0], args[1], args[2]);
  process.exit(failed ? 1 : 0);
})();
