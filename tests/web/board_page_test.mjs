// The board page in a real browser: tavrel-sim --web on a free port,
// headless Chromium (the one on PATH) driven by playwright-core. Types at
// the page's console and watches the page: LED2 lit by `dis 1`, the
// over-temperature button seen by `dia`, `pwm 25 2000` on the scope. Ends
// with a screenshot of the page for CI to keep.
//
//   node board_page_test.mjs --sim build/sim/tavrel-sim --screenshot build/sim/artifacts/board-page.png
import { spawn } from 'node:child_process';
import { accessSync, constants, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { delimiter, dirname, join } from 'node:path';
import { chromium } from 'playwright-core';

const WAIT_MS = 20000;  // for each condition; real time, the board runs paced

function option(name) {
  const at = process.argv.indexOf(name);
  if (at < 0 || at + 1 >= process.argv.length) throw new Error(`usage: ${name} is needed`);
  return process.argv[at + 1];
}

function onPath(names) {
  for (const dir of (process.env.PATH ?? '').split(delimiter)) {
    for (const name of names) {
      const file = join(dir, name);
      try {
        accessSync(file, constants.X_OK);
        return file;
      } catch { /* not here */ }
    }
  }
  throw new Error(`none of ${names.join(', ')} on PATH (scripts/setup.sh installs chromium)`);
}

// Resolves once `condition()` holds; rejects after `ms` with `what`.
async function waitFor(what, condition, ms = WAIT_MS) {
  const deadline = Date.now() + ms;
  while (!(await condition())) {
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

const sim = option('--sim');
const screenshot = option('--screenshot');
const dir = mkdtempSync(join(tmpdir(), 'tavrel-web-test-'));
const portFile = join(dir, 'ports');
let stderr = '';
const child = spawn(sim, ['--web', '0', '--port-file', portFile], { stdio: ['ignore', 'ignore', 'pipe'] });
child.stderr.on('data', (chunk) => { stderr += chunk; });
const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));

let browser;
let page;
const pageErrors = [];
let failed = false;
try {
  await waitFor('the port file', () => existsSync(portFile));
  const port = /^web (\d+)$/m.exec(readFileSync(portFile, 'utf8'))?.[1];
  if (!port) throw new Error(`no web port in ${readFileSync(portFile, 'utf8')}`);

  // Playwright passes --no-sandbox itself; the rest keep Chromium off the network.
  browser = await chromium.launch({
    executablePath: onPath(['chromium', 'chromium-browser']),
    args: ['--disable-background-networking', '--disable-component-update', '--disable-sync',
      '--disable-quic', '--no-first-run'],
  });
  page = await browser.newPage({ viewport: { width: 1400, height: 940 } });
  page.on('pageerror', (error) => pageErrors.push(String(error)));
  page.on('console', (message) => { if (message.type() === 'error') pageErrors.push(message.text()); });
  await page.goto(`http://127.0.0.1:${port}/`);

  const screen = () => page.evaluate(() => document.querySelector('#terminal .xterm-rows')?.textContent ?? '');
  const shows = async (text) => (await screen()).includes(text);
  const typeLine = async (line) => {
    await page.click('#terminal');
    await page.keyboard.type(line);
    await page.keyboard.press('Enter');
  };
  const attribute = (selector, name) => page.getAttribute(selector, name);
  const text = (selector) => page.textContent(selector);

  await waitFor('the banner in the console', () => shows("please enter '?' or 'help'"));

  // dis 1 drives DIS and LED2 high; LED1 (DIR) stays dark.
  await typeLine('dis 1');
  await waitFor('LED2 lit', async () => (await attribute('#led2', 'data-lit')) === '1');
  if ((await attribute('#led1', 'data-lit')) !== '0') throw new Error('LED1 is lit after dis 1');
  if (!(await page.getAttribute('#line-dis', 'class')).includes('high')) throw new Error('the DIS line is not high');

  // Over-temperature from the page's button, read by the firmware's dia.
  await page.click('[data-fault="over-temperature"]');
  await waitFor('OT among the diagnosis flags', async () => (await text('#diagnosis-flags')).includes('OT'));
  await typeLine('dia');
  await waitFor('dia decoding DIS and OT', () => shows('0x1F (DIS, OT)'));

  // pwm 25 2000 on the scope: the trace's own measurement, and the board's.
  await typeLine('pwm 25 2000');
  await waitFor('the scope measuring 2 kHz and 25 %',
    async () => /2\.000 kHz, 25\.0 %/.test(await text('#scope-readout')));
  await waitFor('the PWM figures', async () =>
    (await text('#pwm-frequency')) === '2.000 kHz' && (await text('#pwm-duty')) === '25.0 %');
  const edges = await page.evaluate(() => (document.getElementById('scope-trace').getAttribute('d').match(/L/g) ?? []).length);
  if (edges < 2 * 2 * 3) throw new Error(`the scope trace has ${edges} segments, not three periods`);

  if (pageErrors.length) throw new Error(`the page reported errors: ${pageErrors.join('; ')}`);
  console.log('board page: LED2 lit by dis 1, OT read by dia, pwm 25 2000 seen as 2 kHz, 25 %');
} catch (error) {
  failed = true;
  console.error(`board page test failed: ${error.message}`);
  if (page) console.error(`console on the page:\n${await page.evaluate(() => document.querySelector('#terminal .xterm-rows')?.innerText ?? '').catch(() => '?')}`);
  console.error(`tavrel-sim said:\n${stderr}`);
} finally {
  if (page) {
    mkdirSync(dirname(screenshot), { recursive: true });
    await page.screenshot({ path: screenshot, fullPage: true }).catch(() => {});
    console.log(`screenshot: ${screenshot}`);
  }
  if (browser) await browser.close();
  child.kill('SIGTERM');
}

const end = await Promise.race([exited, new Promise((resolve) => setTimeout(() => resolve(null), WAIT_MS))]);
if (!end) {
  child.kill('SIGKILL');
  console.error('tavrel-sim did not end on SIGTERM');
  failed = true;
} else if (end.code !== 0) {
  console.error(`tavrel-sim ended with ${end.code ?? end.signal}:\n${stderr}`);
  failed = true;
}
rmSync(dir, { recursive: true, force: true });
process.exit(failed ? 1 : 0);
