// The board page in a real browser: tavrel-sim --web on a free port,
// headless Chromium (the one on PATH) driven by playwright-core. Types at
// the page's console and watches the page: the pins drawn as the server's
// hello names them, LED2 lit by `dis 1`, the over-temperature button seen
// by `dia`, `pwm 25 2000` on the scope; then a second page told of a pin
// the board does not have draws it too. Ends with a screenshot of the
// first page for CI to keep.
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
  let hello = null;
  page.on('websocket', (socket) => socket.on('framereceived', (frame) => {
    const message = JSON.parse(frame.payload);
    if (message.type === 'hello') hello = message;
  }));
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

  // The pins drawn are those the hello names: the PWM pin, then the Level pins.
  const drawnLabels = (onPage) => onPage.$$eval('#pins .line-name', (texts) => texts.map((t) => t.textContent));
  const label = (pin) => `${pin.name.toUpperCase()} ${pin.pin}`;
  if (!hello) throw new Error('no hello message reached the page');
  const told = [...hello.pins.filter((p) => p.role === 'pwm'), ...hello.pins.filter((p) => p.role === 'level')];
  const drawn = await drawnLabels(page);
  if (JSON.stringify(drawn) !== JSON.stringify(told.map(label)))
    throw new Error(`the page draws ${JSON.stringify(drawn)}, the hello names ${JSON.stringify(told.map(label))}`);
  if (!drawn.includes('DIS P2.11') || !drawn.includes('PWM P2.10')) throw new Error(`no DIS or PWM in ${drawn}`);
  if ((await text('#pwm-pin')) !== 'P2.10') throw new Error(`the PWM panel names ${await text('#pwm-pin')}`);

  // dis 1 drives DIS and LED2 high; LED1 (DIR) stays dark.
  await typeLine('dis 1');
  await waitFor('LED2 lit', async () => (await attribute('#pin-led2 .led', 'data-lit')) === '1');
  if ((await attribute('#pin-led1', 'data-level')) !== '0') throw new Error('LED1 is not low after dis 1');
  if ((await attribute('#pin-led1 .led', 'data-lit')) !== '0') throw new Error('LED1 is lit after dis 1');
  if (!(await attribute('#pin-dis', 'class')).includes('high')) throw new Error('the DIS line is not high');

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

  // A second page whose hello names a pin more (BRAKE on P0.3, high in
  // every state) and the PWM on another pin: it draws what it was told.
  const told2 = await browser.newPage({ viewport: { width: 1400, height: 940 } });
  told2.on('pageerror', (error) => pageErrors.push(String(error)));
  await told2.routeWebSocket(/\/ws$/, (socket) => {
    const server = socket.connectToServer();
    socket.onMessage((message) => server.send(message));
    server.onMessage((data) => {
      const message = JSON.parse(data);
      if (message.type === 'hello') {
        message.pins = message.pins.map((p) => (p.role === 'pwm' ? { ...p, pin: 'P1.9' } : p));
        message.pins.push({ name: 'brake', pin: 'P0.3', role: 'level' });
      }
      if (message.type === 'state') message.pins.brake = 1;
      socket.send(JSON.stringify(message));
    });
  });
  await told2.goto(`http://127.0.0.1:${port}/`);
  await waitFor('the told pin lit', async () => (await told2.getAttribute('#pin-brake .led', 'data-lit')) === '1');
  if ((await told2.getAttribute('#pin-brake', 'data-level')) !== '1') throw new Error('BRAKE is not shown high');
  const drawn2 = await drawnLabels(told2);
  if (drawn2[0] !== 'PWM P1.9' || drawn2.at(-1) !== 'BRAKE P0.3') throw new Error(`the told page draws ${drawn2}`);
  if ((await told2.textContent('#pwm-pin')) !== 'P1.9') throw new Error('the PWM panel keeps its own pin');
  // The microcontroller grows to hold every pin's line.
  const fits = await told2.evaluate(() => {
    const mcu = document.getElementById('mcu');
    const line = document.querySelector('#pin-brake line');
    return Number(line.getAttribute('y1')) < Number(mcu.getAttribute('y')) + Number(mcu.getAttribute('height'));
  });
  if (!fits) throw new Error('the BRAKE line is drawn below the microcontroller');
  await told2.close();

  if (pageErrors.length) throw new Error(`the page reported errors: ${pageErrors.join('; ')}`);
  console.log('board page: pins as the hello names them, LED2 lit by dis 1, OT read by dia, '
    + 'pwm 25 2000 seen as 2 kHz, 25 %, a told pin drawn');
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
