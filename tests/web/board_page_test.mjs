// The board page in a real browser: tavrel-sim --web on a free port,
// headless Chromium (the one on PATH) driven by playwright-core. Types at
// the page's console and watches the page: the pins drawn as the server's
// hello names them (into the bridge chip, or as lamps), LED2 lit by
// `dis 1`, the over-temperature button seen by `dia`, `pwm 25 2000` on the
// scope; then a second page told of pins the board does not have (one into
// the bridge chip, an LED) draws them too. Ends with a screenshot of the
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

  // The pins drawn are the PWM and Level pins the hello names: one that
  // leads to the bridge chip as a line ending at the chip's box, beside it,
  // an LED as a lamp.
  if (!hello) throw new Error('no hello message reached the page');
  const drawing = (onPage) => onPage.evaluate(() => {
    const number = (element, name) => Number(element.getAttribute(name));
    const bridge = document.querySelector('[data-device="bridge chip"]');
    const pins = {};
    for (const group of document.querySelectorAll('#pins > g')) {
      const line = group.querySelector('line');
      pins[group.querySelector('.line-name').textContent] = {
        end: number(line, 'x2'), y: number(line, 'y1'), lamp: group.querySelector('.led') !== null,
      };
    }
    return { pins, bridge: { x: number(bridge, 'x'), top: number(bridge, 'y'), bottom: number(bridge, 'y') + number(bridge, 'height') } };
  });
  const label = (pin) => `${pin.name.toUpperCase()} ${pin.pin}`;
  const checkDrawn = (drawn, pins) => {
    const shown = pins.filter((p) => p.role === 'pwm' || p.role === 'level').map(label).sort();
    if (JSON.stringify(Object.keys(drawn.pins).sort()) !== JSON.stringify(shown))
      throw new Error(`the page draws ${Object.keys(drawn.pins)}, the hello names ${shown}`);
    for (const pin of pins.filter((p) => label(p) in drawn.pins)) {
      const { end, y, lamp } = drawn.pins[label(pin)];
      const intoBridge = end === drawn.bridge.x && y > drawn.bridge.top && y < drawn.bridge.bottom;
      if (pin.device === 'bridge chip' && (!intoBridge || lamp)) throw new Error(`${label(pin)} is not drawn into the bridge chip`);
      if (pin.device === 'led' && (intoBridge || !lamp)) throw new Error(`${label(pin)} is not drawn as a lamp`);
    }
  };
  checkDrawn(await drawing(page), hello.pins);
  const devices = Object.fromEntries(hello.pins.map((p) => [p.name, p.device]));
  if (devices.dis !== 'bridge chip' || devices.dir !== 'bridge chip' || devices.pwm !== 'bridge chip'
    || devices.led1 !== 'led' || devices.led2 !== 'led') throw new Error(`the hello's devices: ${JSON.stringify(devices)}`);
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

  // A second page whose hello names two pins more, both high in every
  // state: BRAKE on P0.3 into the bridge chip and LED3 on P0.4, and the PWM
  // on another pin. It draws what it was told.
  const told2 = await browser.newPage({ viewport: { width: 1400, height: 940 } });
  told2.on('pageerror', (error) => pageErrors.push(String(error)));
  const added = [{ name: 'brake', pin: 'P0.3', role: 'level', device: 'bridge chip' },
    { name: 'led3', pin: 'P0.4', role: 'level', device: 'led' }];
  let hello2 = null;
  await told2.routeWebSocket(/\/ws$/, (socket) => {
    const server = socket.connectToServer();
    socket.onMessage((message) => server.send(message));
    server.onMessage((data) => {
      const message = JSON.parse(data);
      if (message.type === 'hello') {
        message.pins = message.pins.map((p) => (p.role === 'pwm' ? { ...p, pin: 'P1.9' } : p));
        message.pins.push(...added);
        hello2 = message;
      }
      if (message.type === 'state') for (const pin of added) message.pins[pin.name] = 1;
      socket.send(JSON.stringify(message));
    });
  });
  await told2.goto(`http://127.0.0.1:${port}/`);
  await waitFor('the told LED lit', async () => (await told2.getAttribute('#pin-led3 .led', 'data-lit')) === '1');
  await waitFor('BRAKE shown high', async () => (await told2.getAttribute('#pin-brake', 'data-level')) === '1');
  const drawn2 = await drawing(told2);
  checkDrawn(drawn2, hello2.pins);
  if (!('PWM P1.9' in drawn2.pins)) throw new Error(`the told page draws ${Object.keys(drawn2.pins)}`);
  if ((await told2.textContent('#pwm-pin')) !== 'P1.9') throw new Error('the PWM panel keeps its own pin');
  // The microcontroller grows to hold every pin's line.
  const fits = await told2.evaluate(() => {
    const mcu = document.getElementById('mcu');
    const bottom = Number(mcu.getAttribute('y')) + Number(mcu.getAttribute('height'));
    return [...document.querySelectorAll('#pins line')].every((line) => Number(line.getAttribute('y1')) < bottom);
  });
  if (!fits) throw new Error('a pin\'s line is drawn below the microcontroller');
  await told2.close();

  if (pageErrors.length) throw new Error(`the page reported errors: ${pageErrors.join('; ')}`);
  console.log('board page: pins as the hello names them, LED2 lit by dis 1, OT read by dia, '
    + 'pwm 25 2000 seen as 2 kHz, 25 %, told pins drawn');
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
