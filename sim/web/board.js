// The board page of tavrel-sim --web: one WebSocket to the board speaking
// the control API (JSON messages), the board's pins drawn as its hello
// names them, its state drawn as it comes (about 30 times a second), the
// console in xterm.js.
import { Terminal } from '/xterm/xterm.mjs';
import { FitAddon } from '/xterm/addon-fit.mjs';

const $ = (id) => document.getElementById(id);

// What the diagnosis register's flags mean, for the flags' tooltips.
const FLAG_MEANING = {
  DIS: 'output stage disabled',
  OT: 'over-temperature',
  CL: 'current limitation',
  SCG1: 'short circuit to ground, output 1',
  SCVS1: 'short circuit to supply, output 1',
  SCG2: 'short circuit to ground, output 2',
  SCVS2: 'short circuit to supply, output 2',
  OL: 'open load',
  UV: 'undervoltage',
};

// ------------------------------------------------------------ the link

let socket = null;

function send(message) {
  if (socket && socket.readyState === WebSocket.OPEN) socket.send(JSON.stringify(message));
}

function connect() {
  socket = new WebSocket(`ws://${location.host}/ws`);
  socket.onopen = () => {
    setLink(true);
    send({ type: 'subscribe', events: ['console', 'state'], console_backlog: true });
  };
  socket.onmessage = (event) => take(JSON.parse(event.data));
  socket.onclose = () => {
    setLink(false);
    setTimeout(connect, 1000);  // tavrel-sim may come back
  };
}

function setLink(up) {
  $('link').textContent = up ? 'connected' : 'disconnected';
  $('link').classList.toggle('down', !up);
}

function say(text, isError = false) {
  $('status').textContent = text;
  $('status').classList.toggle('error', isError);
}

function take(message) {
  switch (message.type) {
    case 'hello': drawPins(message.pins ?? []); break;
    case 'console': terminal.write(textAsBytes(message.data)); break;
    case 'state': draw(message); break;
    case 'reset': terminal.write('\r\n\x1b[2m-- board reset --\x1b[0m\r\n'); break;
    case 'stopped': say(`The firmware stopped: ${message.reason}`, true); break;
    case 'error': say(`Refused: ${message.error}`, true); break;
    case 'ok':
      if (message.request === 'monitor') say(message.text.trim());
      if (message.request === 'fault') say(`bridge: the diagnosis register reads ${message.diagnosis_hex}`);
      break;
    default: break;
  }
}

// ------------------------------------------------------------ the console

// Console bytes travel as strings of characters U+0000 to U+00FF, one a byte.
const encoder = new TextEncoder();

function keysAsText(keys) {
  let text = '';
  for (const byte of encoder.encode(keys)) text += String.fromCharCode(byte);
  return text;
}

function textAsBytes(text) {
  const bytes = new Uint8Array(text.length);
  for (let i = 0; i < text.length; ++i) bytes[i] = text.charCodeAt(i);
  return bytes;
}

const terminal = new Terminal({
  fontSize: 13,
  fontFamily: 'ui-monospace, "DejaVu Sans Mono", "Liberation Mono", monospace',
  cursorBlink: true,
  scrollback: 5000,
  theme: { background: '#101418' },
});
const fit = new FitAddon();
terminal.loadAddon(fit);
terminal.open($('terminal'));
fit.fit();
window.addEventListener('resize', () => fit.fit());
terminal.onData((keys) => send({ type: 'type', text: keysAsText(keys) }));

// ------------------------------------------------------------ the controls

$('pause').addEventListener('click', () => send({ type: 'pause' }));
$('run').addEventListener('click', () => send({ type: 'run' }));
$('speed').addEventListener('change', (event) => {
  const value = event.target.value;
  send({ type: 'speed', speed: value === 'max' ? 'max' : Number(value) });
});
$('reset').addEventListener('click', () => send({ type: 'monitor', command: 'reset' }));
for (const button of document.querySelectorAll('[data-fault]'))
  button.addEventListener('click', () => send({ type: 'fault', fault: button.dataset.fault }));

// ------------------------------------------------------------ drawing

function setText(id, text) {
  const element = $(id);
  if (element.textContent !== text) element.textContent = text;
}

function frequencyText(hz) {
  return hz >= 1000 ? `${(hz / 1000).toFixed(3)} kHz` : `${hz.toFixed(2)} Hz`;
}

function durationText(us) {
  if (us >= 1e6) return `${(us / 1e6).toFixed(2)} s`;
  if (us >= 1e3) return `${(us / 1e3).toFixed(2)} ms`;
  return `${us.toFixed(1)} µs`;
}

function drawFlags(id, flags, kind, none) {
  const element = $(id);
  const key = flags.join(',') || none;
  if (element.dataset.key === key) return;
  element.dataset.key = key;
  element.replaceChildren();
  const names = flags.length ? flags : [none];
  for (const name of names) {
    const chip = document.createElement('span');
    chip.className = `flag ${flags.length ? kind : 'ok'}`;
    chip.textContent = name;
    if (FLAG_MEANING[name] && kind === 'fault') chip.title = FLAG_MEANING[name];
    element.append(chip);
  }
}

// ------------------------------------------------------------ the pins

const SVG_NS = 'http://www.w3.org/2000/svg';
const PIN_TOP = 84;      // the first pin's line, near the chips' tops
const PIN_PITCH = 28;
const CHIP_TOP = 60;
const CHIP_MIN_HEIGHT = 160;

function svgElement(tag, attributes, parent, text) {
  const element = document.createElementNS(SVG_NS, tag);
  for (const [key, value] of Object.entries(attributes)) element.setAttribute(key, value);
  if (text !== undefined) element.textContent = text;
  parent.append(element);
  return element;
}

// The pins drawn, by their names in the board description: each with its
// line, the text its level (or the PWM's figures) goes into, and its lamp.
let drawnPins = [];
let pwmLine = null;

// The box of the device a pin leads to, if the drawing has one.
function deviceBox(device) {
  return [...document.querySelectorAll('#board [data-device]')].find((box) => box.dataset.device === device);
}

// The PWM pin and each pin whose level is reported: first those that lead
// to a device drawn here, as lines into its box, then the rest (the LEDs)
// as lines ending in a lamp lit while the pin is high; the PWM pin first,
// then the hello's order. Labels as the state file names pins: "DIS P2.11".
function drawPins(pins) {
  const group = $('pins');
  group.replaceChildren();
  drawnPins = [];
  pwmLine = null;
  const label = (pin) => `${pin.name.toUpperCase()} ${pin.pin}`;
  const shown = [...pins.filter((p) => p.role === 'pwm'), ...pins.filter((p) => p.role === 'level')];
  const intoBox = shown.filter((pin) => deviceBox(pin.device));
  const withLamp = shown.filter((pin) => !deviceBox(pin.device));
  let y = PIN_TOP;

  for (const pin of [...intoBox, ...withLamp]) {
    const box = deviceBox(pin.device);
    const end = box ? Number(box.getAttribute('x')) : 330;
    const pwm = pin.role === 'pwm';
    const line = svgElement('g', pwm ? { id: `pin-${pin.name}`, class: 'line pwm' }
      : { id: `pin-${pin.name}`, class: 'line', 'data-level': '?' }, group);
    svgElement('line', { x1: 210, y1: y, x2: end, y2: y }, line);
    svgElement('text', { class: 'line-name', x: 220, y: y - 7 }, line, label(pin));
    const level = svgElement('text', { class: 'line-level', x: end - 10, y: y - 7 }, line, pwm ? '' : '?');
    const lamp = box ? null : svgElement('circle', { class: 'led', cx: end + 15, cy: y, r: 9, 'data-lit': '0' }, line);
    const drawn = { name: pin.name, line, level, lamp };
    if (pwm) pwmLine = drawn;
    else drawnPins.push(drawn);
    y += PIN_PITCH;
  }
  const pwm = shown.find((pin) => pin.role === 'pwm');
  setText('pwm-pin', pwm ? pwm.pin : '');
  $('scope').setAttribute('aria-label', `Scope trace of the PWM pin${pwm ? ` ${pwm.pin}` : ''}`);

  // The chips, and the board round them, as tall as the pins need.
  const chipHeight = Math.max(CHIP_MIN_HEIGHT, y - PIN_PITCH + 20 - CHIP_TOP);
  const boardHeight = CHIP_TOP + chipHeight + 40;
  for (const chip of document.querySelectorAll('#board .chip')) chip.setAttribute('height', chipHeight);
  $('pcb').setAttribute('height', boardHeight - 8);
  $('board').setAttribute('viewBox', `0 0 720 ${boardHeight}`);
}

// A pin's level from the state: 0, 1, or '?' when the state has none for it.
function drawLevel(pin, level) {
  const known = level === 0 || level === 1;
  const text = known ? String(level) : '?';
  if (pin.line.dataset.level === text) return;
  pin.line.dataset.level = text;
  pin.line.classList.toggle('high', level === 1);
  pin.line.classList.toggle('low', level === 0);
  pin.level.textContent = text;
  if (pin.lamp) pin.lamp.dataset.lit = level === 1 ? '1' : '0';
}

function draw(state) {
  setText('time', `${state.time_s.toFixed(6)} s`);
  const running = !state.paused && !state.fault;
  setText('real-speed', !running ? (state.fault ? 'stopped' : 'paused')
    : state.real_speed == null ? '–'
      : `×${state.real_speed < 10 ? state.real_speed.toFixed(2) : state.real_speed.toFixed(1)}`);
  $('pause').classList.toggle('active', state.paused);
  $('run').classList.toggle('active', !state.paused);
  const speed = String(state.speed);
  if (document.activeElement !== $('speed') && $('speed').value !== speed) $('speed').value = speed;

  for (const pin of drawnPins) drawLevel(pin, state.pins[pin.name]);

  const pwm = state.pwm;
  const switching = pwm.frequency_hz != null;
  if (pwmLine) {
    pwmLine.line.classList.toggle('switching', switching);
    if (pwmLine.lamp) pwmLine.lamp.dataset.lit = state.pins[pwmLine.name] === 1 ? '1' : '0';
    const text = switching ? `${frequencyText(pwm.frequency_hz)} ${pwm.duty_percent.toFixed(1)} %`
      : `constant ${pwm.constant_level ?? '?'}`;
    if (pwmLine.level.textContent !== text) pwmLine.level.textContent = text;
  }
  setText('pwm-frequency', switching ? frequencyText(pwm.frequency_hz) : `constant ${pwm.constant_level ?? '?'}`);
  setText('pwm-duty', pwm.duty_percent == null ? '' : `${pwm.duty_percent.toFixed(1)} %`);

  const bridge = state.bridge;
  let stage = bridge.output_stage;
  if (stage !== 'off') stage += bridge.pwm_frequency_hz > 0
    ? `, switching at ${frequencyText(bridge.pwm_frequency_hz)}, ${bridge.pwm_duty_percent.toFixed(1)} %`
    : `, switched constantly ${bridge.pwm_duty_percent > 0 ? 'on' : 'off'}`;
  if (bridge.spi_control) stage += ' (SPI control)';
  setText('output-stage', stage);
  setText('stage-text', bridge.output_stage);
  for (const id of ['motor', 'motor-arrow']) {
    const element = $(id);
    element.classList.toggle('forward', bridge.output_stage === 'forward');
    element.classList.toggle('reverse', bridge.output_stage === 'reverse');
  }
  // Reverse turns the arrow round.
  $('motor-arrow').setAttribute('d', bridge.output_stage === 'reverse'
    ? 'M 690 112 A 44 44 0 0 0 630 105' : 'M 630 105 A 44 44 0 0 1 690 112');
  setText('diagnosis-hex', bridge.diagnosis_hex);
  drawFlags('diagnosis-flags', bridge.diagnosis_flags, 'fault', 'no failure');
  setText('control-hex', bridge.control_hex);
  drawFlags('control-flags', bridge.control_flags, 'bit', 'no bit set');
  setText('revision-hex', bridge.revision_hex);

  drawScope(state.scope);
  if (state.fault) say(`The firmware stopped: ${state.fault}`, true);
}

// ------------------------------------------------------------ the scope

const SCOPE_WIDTH = 600;
const SCOPE_HIGH = 25;
const SCOPE_LOW = 125;

(function drawGrid() {
  const grid = $('scope-grid');
  const line = (x1, y1, x2, y2) => {
    const element = document.createElementNS('http://www.w3.org/2000/svg', 'line');
    Object.entries({ x1, y1, x2, y2 }).forEach(([k, v]) => element.setAttribute(k, v));
    grid.append(element);
  };
  for (let i = 1; i < 10; ++i) line(i * 60, 0, i * 60, 150);
  for (const y of [SCOPE_HIGH, 75, SCOPE_LOW]) line(0, y, SCOPE_WIDTH, y);
}());

// The trace's own measurement, as a scope takes it: rising edge to rising
// edge over the whole periods shown, and the share of them spent high.
function measureTrace(scope) {
  const rising = [];
  const falling = [];
  let level = scope.level;
  for (const t of scope.edges_us) {
    level ^= 1;
    (level ? rising : falling).push(t);
  }
  if (rising.length < 2) return `constant ${level}`;
  const periods = rising.length - 1;
  const span = rising[periods] - rising[0];
  let high = 0;
  for (let i = 0; i < periods; ++i) {
    const fall = falling.find((t) => t > rising[i]);
    high += Math.min(fall ?? rising[i + 1], rising[i + 1]) - rising[i];
  }
  return `${frequencyText(1e6 * periods / span)}, ${(100 * high / span).toFixed(1)} % over ${periods} periods`;
}

function drawScope(scope) {
  const x = (us) => (us / scope.span_us * SCOPE_WIDTH).toFixed(2);
  const y = (level) => (level ? SCOPE_HIGH : SCOPE_LOW);
  let level = scope.level;
  let path = `M0,${y(level)}`;
  for (const t of scope.edges_us) {
    path += ` L${x(t)},${y(level)}`;
    level ^= 1;
    path += ` L${x(t)},${y(level)}`;
  }
  path += ` L${SCOPE_WIDTH},${y(level)}`;
  $('scope-trace').setAttribute('d', path);
  setText('scope-span', `${durationText(scope.span_us)} shown, ${durationText(scope.span_us / 10)} a division`);
  setText('scope-readout', `trace: ${measureTrace(scope)}`);
}

connect();
