// Drives the browser-transfer page in headless Chromium:
//   node transfer_page.mjs URL CODE DOWNLOAD_DIR SHARED_NAME FILE...
// opens the session URL, checks the code, uploads FILEs through the page's chooser, waits until
// they are listed, downloads the shared file and prints one line "RESULT <json>".
import { chromium } from 'playwright-core';
import { createHash } from 'node:crypto';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, join } from 'node:path';

const [url, code, downloadDir, sharedName, ...files] = process.argv.slice(2);
const userDataDir = mkdtempSync(join(tmpdir(), 'parlio-chromium-'));
const context = await chromium.launchPersistentContext(userDataDir, {
  executablePath: '/usr/bin/chromium',
  headless: true,
  acceptDownloads: true,
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync'],
});
const result = {};
try {
  const page = context.pages()[0] ?? await context.newPage();
  await page.goto(url);
  result.code = (await page.textContent('#code')).trim();
  await page.waitForFunction(() => document.getElementById('status').textContent === '已连接，可以传输文件');
  result.panelVisible = await page.isVisible('#panel');

  await page.setInputFiles('#chooser', files);
  await page.waitForFunction(() => document.getElementById('status').textContent === '上传完成', null, { timeout: 60000 });
  const names = files.map((f) => basename(f));
  await page.waitForFunction((wanted) => {
    const text = document.getElementById('uploaded').textContent;
    return wanted.every((n) => text.includes(n));
  }, names);
  result.uploadedItems = await page.$$eval('#uploaded li', (items) => items.map((li) => li.textContent));
  // Past the page's next status polls, the upload's outcome is still what the status line says.
  await page.waitForTimeout(3000);
  result.statusAfterPolls = await page.textContent('#status');

  // An empty shared name: the session offers nothing, only the uploads are checked.
  if (sharedName) {
    const link = page.locator('#downloads a', { hasText: sharedName });
    const [download] = await Promise.all([page.waitForEvent('download'), link.click()]);
    result.suggestedFilename = download.suggestedFilename();
    const saved = join(downloadDir, 'downloaded.bin');
    await download.saveAs(saved);
    result.downloadSha256 = createHash('sha256').update(readFileSync(saved)).digest('hex');
    result.downloadItems = await page.$$eval('#downloads li', (items) => items.map((li) => li.textContent));
  }
  // For a look at the page by hand.
  if (process.env.PARLIO_SCREENSHOT) await page.screenshot({ path: process.env.PARLIO_SCREENSHOT, fullPage: true });
  result.ok = true;
} catch (error) {
  result.ok = false;
  result.error = String(error && error.stack || error);
} finally {
  await context.close();
  rmSync(userDataDir, { recursive: true, force: true });
}
console.log('RESULT ' + JSON.stringify(result));
process.exit(result.ok ? 0 : 1);
