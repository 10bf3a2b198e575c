// The page end to end in headless Chromium, driven through chromedriver
// (Debian's chromium and chromium-driver), with the fast test song: it
// passes order 14, where the logo comes in, and wraps to order 0 after 8
// seconds, which ends the show by itself. The page draws with WebGL on a
// graphics card and with the processor without one, in its worker or, where
// that cannot run, on its own thread; asked to, it draws with either (WebGL
// here is SwiftShader's, on the processor): the picture is read back from
// each at a 1280x720 and a 3840x2160 screen, and from the screen itself.
// On a phone (Chromium's emulation of one 390x844 CSS pixels large at 3
// device pixels to one, with touch, its processor slowed 4 times) it
// starts on a tap, follows a turn of the phone and ends on a tap, with the
// Fullscreen API and without it, as on an iPhone. Opened from a file it
// says why it cannot run and how to serve it; a start that fails leaves
// nothing behind for the next.
//
// Run by ctest with TUNNEL_DIST (the page's folder) and TUNNEL_MAKE_SONG
// (tools/make_song built for node). With TUNNEL_SHOTS set, screenshots of
// the start panel, the tunnel, the logo and the end panel are written there.
//
// Every wait polls with a generous bound: the machine may be slow and busy.

import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import zlib from 'node:zlib';

const DIST = process.env.TUNNEL_DIST;
const MAKE_SONG = process.env.TUNNEL_MAKE_SONG;
const SHOTS = process.env.TUNNEL_SHOTS;
const CHROMIUM = process.env.TUNNEL_CHROMIUM || '/usr/bin/chromium';
const CHROMEDRIVER = process.env.TUNNEL_CHROMEDRIVER || 'chromedriver';

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'tunnel-web-'));
const servers = [];
const requested = [];  // every path asked of the servers
let driver;
let session;   // the one commands go to
let desktop;

// A folder with the page and the program, a test song as TRALLOX.MOD (the
// one that passes order 14 and ends, unless told otherwise), and the logo
// and the scaler's module unless told otherwise.
function pageFolder(name, { logo = true, scaler = true, song = '--logo-test' } = {}) {
    const folder = path.join(work, name);
    fs.mkdirSync(folder);
    for (const file of ['index.html', 'page.js', 'tunnel.js', 'tunnel.wasm', 'scaler.js'])
        fs.copyFileSync(path.join(DIST, file), path.join(folder, file));
    if (scaler)
        fs.copyFileSync(path.join(DIST, 'scaler.wasm'), path.join(folder, 'scaler.wasm'));
    if (logo)
        fs.copyFileSync(path.join(DIST, 'logo.png'), path.join(folder, 'logo.png'));
    execFileSync(process.execPath, ['--no-experimental-fetch', MAKE_SONG, song, path.join(folder, 'TRALLOX.MOD')]);
    return folder;
}

const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.wasm': 'application/wasm', '.png': 'image/png' };

// Serves a folder on the loopback address; resolves to its address.
function serve(folder) {
    const server = http.createServer((request, response) => {
        const name = path.basename(new URL(request.url, 'http://x').pathname) || 'index.html';
        requested.push(name);
        fs.readFile(path.join(folder, name), (error, bytes) => {
            if (error) {
                response.writeHead(404).end();
                return;
            }
            response.writeHead(200, { 'Content-Type': TYPES[path.extname(name)] || 'application/octet-stream' });
            response.end(bytes);
        });
    });
    servers.push(server);
    return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(`http://127.0.0.1:${server.address().port}/`)));
}

function freePort() {
    return new Promise((resolve) => {
        const probe = net.createServer().listen(0, '127.0.0.1', () => {
            const { port } = probe.address();
            probe.close(() => resolve(port));
        });
    });
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Asks until `check` gives something other than undefined, or fails after
// `seconds` saying what it waited for.
async function poll(what, seconds, check) {
    const end = Date.now() + seconds * 1000;
    for (;;) {
        const value = await check();
        if (value !== undefined)
            return value;
        if (Date.now() > end)
            assert.fail(`waited ${seconds} s for ${what}`);
        await sleep(100);
    }
}

let driverUrl;

async function webdriver(method, where, body) {
    const response = await fetch(`${driverUrl}${where}`, {
        method,
        headers: { 'Content-Type': 'application/json' },
        body: body === undefined ? undefined : JSON.stringify(body),
    });
    const answer = await response.json();
    if (!response.ok)
        throw new Error(`${method} ${where}: ${answer.value && answer.value.message}`);
    return answer.value;
}

const command = (method, where, body) => webdriver(method, `/session/${session}${where}`, body);
// A command of Chromium's DevTools protocol, through chromedriver.
const devtools = (cmd, params = {}) => command('POST', '/goog/cdp/execute', { cmd, params });
const run = (script, ...args) => command('POST', '/execute/sync', { script, args });
const runAsync = (script, ...args) => command('POST', '/execute/async', { script, args });
const status = () => run(`const t = window.tunnel; return t && { state: t.state, ending: t.ending,
    exitCode: t.exitCode, frames: t.frames, messages: t.messages };`);

async function click(selector) {
    const element = await command('POST', '/element', { using: 'css selector', value: selector });
    await command('POST', `/element/${Object.values(element)[0]}/click`, {});
}

// A finger's tap on the middle of an element.
async function tap(selector) {
    const element = await command('POST', '/element', { using: 'css selector', value: selector });
    await command('POST', '/actions', { actions: [{ type: 'pointer', id: 'finger', parameters: { pointerType: 'touch' },
        actions: [{ type: 'pointerMove', origin: element, x: 0, y: 0 }, { type: 'pointerDown', button: 0 },
            { type: 'pause', duration: 50 }, { type: 'pointerUp', button: 0 }] }] });
    await command('DELETE', '/actions');
}

async function press(key) {
    await command('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions: [
        { type: 'keyDown', value: key }, { type: 'keyUp', value: key }] }] });
    await command('DELETE', '/actions');
}

async function screenshot(name) {
    if (!SHOTS)
        return;
    fs.mkdirSync(SHOTS, { recursive: true });
    const png = await command('GET', '/screenshot');
    fs.writeFileSync(path.join(SHOTS, `web-${name}.png`), Buffer.from(png, "base64"));
}

// The window's contents as the browser composed them, from a screenshot:
// { width, height, rgb(x, y) }. Chromium's PNG: 8 bits per sample, red,
// green, blue and maybe alpha, not interlaced.
async function screen() {
    const png = Buffer.from(await command('GET', '/screenshot'), 'base64');
    let at = 8, header, compressed = [];
    while (at < png.length) {
        const length = png.readUInt32BE(at), type = png.toString('latin1', at + 4, at + 8);
        const data = png.subarray(at + 8, at + 8 + length);
        if (type === 'IHDR')
            header = { width: data.readUInt32BE(0), height: data.readUInt32BE(4), depth: data[8], colour: data[9] };
        else if (type === 'IDAT')
            compressed.push(data);
        at += 12 + length;
    }
    assert.equal(header.depth, 8);
    assert.ok(header.colour === 2 || header.colour === 6, `colour type ${header.colour}`);
    const { width, height } = header, size = header.colour === 6 ? 4 : 3, stride = width * size;
    const raw = zlib.inflateSync(Buffer.concat(compressed));
    const pixels = Buffer.alloc(stride * height);
    for (let y = 0; y < height; y++) {
        const filter = raw[y * (stride + 1)];
        const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
        for (let i = 0; i < stride; i++) {
            const left = i >= size ? pixels[y * stride + i - size] : 0;
            const up = y > 0 ? pixels[(y - 1) * stride + i] : 0;
            const corner = i >= size && y > 0 ? pixels[(y - 1) * stride + i - size] : 0;
            const guess = left + up - corner;
            const nearest = Math.abs(guess - left) <= Math.abs(guess - up) && Math.abs(guess - left) <= Math.abs(guess - corner)
                ? left : Math.abs(guess - up) <= Math.abs(guess - corner) ? up : corner;
            const predicted = [0, left, up, (left + up) >> 1, nearest][filter];
            pixels[y * stride + i] = (line[i] + predicted) & 0xFF;
        }
    }
    return { width, height, rgb: (x, y) => [...pixels.subarray((y * width + x) * size, (y * width + x) * size + 3)] };
}

async function open(url, state = 'ready') {
    await command('POST', '/url', { url });
    return poll(`the page to be ${state}`, 60, async () => {
        const s = await status();
        return s && s.state === state ? s : undefined;
    });
}

const playing = (frames) => poll('the show to play', 60, async () => {
    const now = await status();
    return now.state === 'playing' && now.frames > frames ? now : undefined;
});

const ended = () => poll('the end panel', 60, async () => {
    const now = await status();
    return now.state === 'ended' ? now : undefined;
});

// The canvas's pixels, copied into a 2D canvas: data, width and height.
const CANVAS_PIXELS = `const canvas = document.getElementById('screen');
        const width = canvas.width, height = canvas.height;
        const copy = document.createElement('canvas');
        copy.width = width;
        copy.height = height;
        const context = copy.getContext('2d');
        context.drawImage(canvas, 0, 0);
        const data = context.getImageData(0, 0, width, height).data;`;

// Runs `body` on the canvas's pixels as the frame just drawn left them:
// copied into a 2D canvas in the next animation frame, right after the
// page's own callback has drawn (a WebGL canvas keeps its picture only
// until the browser shows it). `body` sees data, width and height and
// returns what the test is given.
const onCanvas = (body) => runAsync(`const done = arguments[arguments.length - 1];
    requestAnimationFrame(() => {
        ${CANVAS_PIXELS}
        done((() => { ${body} })());
    });`);

// A digest of the canvas's picture, and how much of it is lit.
const canvasLook = () => onCanvas(`
    let hash = 0, lit = 0;
    for (let i = 0; i < data.length; i += 4) {
        hash = (hash * 31 + data[i] + 7 * data[i + 1] + 13 * data[i + 2]) >>> 0;
        lit += data[i] + data[i + 1] + data[i + 2] > 48;
    }
    return { hash, lit, pixels: width * height };`);

// Where the canvas is on the screen and the size of its picture, in device
// pixels, with the screen's largest centred 4:3 rectangle, where it belongs.
const placement = () => run(`const canvas = document.getElementById('screen');
    const ratio = window.devicePixelRatio, screen = canvas.parentElement.getBoundingClientRect();
    const box = canvas.getBoundingClientRect();
    const width = Math.round(screen.width * ratio), height = Math.round(screen.height * ratio);
    const shownWidth = Math.min(width, Math.floor(height * 4 / 3)), shownHeight = Math.min(height, Math.floor(width * 3 / 4));
    return { box: [box.x, box.y, box.width, box.height].map((n) => Math.round(n * ratio)),
             rectangle: [(width - shownWidth) >> 1, (height - shownHeight) >> 1, shownWidth, shownHeight],
             picture: [canvas.width, canvas.height] };`);

// The canvas placed on the screen's 4:3 rectangle, holding a picture of
// that size, which the browser then copies as it is.
async function expectPlaced() {
    const at = await poll('the canvas on its rectangle', 30, async () => {
        const now = await placement();
        return now.picture.join() === now.rectangle.slice(2).join() ? now : undefined;
    });
    assert.deepEqual(at.box, at.rectangle);
}

// The screen as a page of the given size, whatever the headless window is.
const canvasAs = (width, height) =>
    run(`Object.assign(document.getElementById('stage').style, { width: '${width}px', height: '${height}px' });`);

// At a screen whose 4:3 rectangle is a whole multiple of the frame across
// (1280x720: 960 wide, 3 screen pixels to a frame pixel; 3840x2160: 2880,
// 9), every frame pixel is that many screen columns of one colour, and rows
// blend only where two frame rows meet: the picture is read back, and each
// group of columns compared.
async function expectEvenColumns(width, height) {
    await canvasAs(width, height);
    const shownWidth = height * 4 / 3;
    const columns = await poll(`the canvas at ${width}x${height}`, 30, async () => {
        const seen = await onCanvas(`
            const each = ${shownWidth} / 320;
            let uneven = 0, lit = 0;
            for (let y = 0; y < height; y++)
                for (let x = 0; x < width; x += each) {
                    const i = 4 * (y * width + x);
                    lit += data[i] + data[i + 1] + data[i + 2] > 48;
                    for (let k = 1; k < each; k++)
                        for (let c = 0; c < 3; c++)
                            if (data[i + c] !== data[i + 4 * k + c]) uneven++;
                }
            return { width, height, uneven, lit: lit > 0 };`);
        return seen.width === shownWidth && seen.lit ? seen : undefined;
    });
    assert.deepEqual(columns, { width: shownWidth, height, uneven: 0, lit: true });
    await expectPlaced();
}

// What the window shows of a 1280x480 screen at its top: the rectangle
// 640x480 at x 320, two columns to a frame pixel, each pair alike; black
// beside it and below the screen.
async function expectEvenOnScreen() {
    await canvasAs(1280, 480);
    await expectPlaced();
    const seen = await screen();
    assert.ok(seen.height > 480, `a window ${seen.width}x${seen.height}`);
    let uneven = 0, lit = 0, outside = 0;
    for (let y = 0; y < seen.height; y++)
        for (let x = 0; x < seen.width; x++) {
            const [r, g, b] = seen.rgb(x, y);
            if (x < 320 || x >= 960 || y >= 480) {
                outside += r + g + b > 0;
                continue;
            }
            lit += r + g + b > 48;
            if (x % 2 === 0 && seen.rgb(x + 1, y).join() !== [r, g, b].join())
                uneven++;
        }
    assert.deepEqual({ uneven, outside }, { uneven: 0, outside: 0 });
    assert.ok(lit > 640 * 480 / 4, `${lit} lit pixels on the screen`);
}

// Pixels of the frame shown that are darker than the logo in some channel:
// none while the logo is added (a saturating add), many without it. The
// logo's first byte (red) is added to the frame's blue, its rows from the
// image's bottom up, as the demo adds them.
const BELOW_LOGO = `
    const done = arguments[arguments.length - 1];
    const wanted = arguments[0];
    (async () => {
    const image = await createImageBitmap(await (await fetch('logo.png')).blob());
    const scratch = document.createElement('canvas');
    scratch.width = 320; scratch.height = 200;
    const context = scratch.getContext('2d');
    context.drawImage(image, 0, 0);
    const logo = context.getImageData(0, 0, 320, 200).data;
    for (;;) {
        await new Promise(requestAnimationFrame);
        const at = window.tunnel.position();
        if (at.order < wanted.from || at.order > wanted.to) continue;
        const frame = Module.tunnelWindow.chain.frame();
        let below = 0;
        for (let y = 0; y < 200; y++)
            for (let x = 0; x < 320; x++) {
                const f = 4 * (y * 320 + x), l = 4 * ((199 - y) * 320 + x);
                if (frame[f] < logo[l + 2] || frame[f + 1] < logo[l + 1] || frame[f + 2] < logo[l]) below++;
            }
        done({ below, order: at.order });
        return;
    }
    })().catch((error) => done({ error: String(error) }));`;

// A browser session: the desktop's (1280x776, sound allowed without a
// gesture) or, with `phone`, Chromium's emulation of a phone held upright,
// with touch, where only a gesture lets sound play.
async function startSession(phone = false) {
    const args = ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
        '--disable-background-networking', '--disable-component-update', '--disable-sync',
        `--user-data-dir=${fs.mkdtempSync(path.join(work, 'profile-'))}`];
    const options = phone
        ? { args, mobileEmulation: { deviceMetrics: { width: PHONE.width, height: PHONE.height, pixelRatio: PHONE.ratio,
                                                       touch: true, mobile: true } } }
        : { args: [...args, '--autoplay-policy=no-user-gesture-required', '--window-size=1280,776',
                   '--screen-info={1280x776}'] };
    const created = await webdriver('POST', '/session', { capabilities: { alwaysMatch: {
        browserName: 'chrome', 'goog:chromeOptions': { binary: CHROMIUM, ...options } } } });
    session = created.sessionId;
    await command('POST', '/timeouts', { script: 120000 });
    return session;
}

before(async () => {
    const port = await freePort();
    driverUrl = `http://127.0.0.1:${port}`;
    driver = spawn(CHROMEDRIVER, [`--port=${port}`], { stdio: 'ignore' });
    await poll('chromedriver', 30, async () => {
        try {
            return (await webdriver('GET', '/status')).ready ? true : undefined;
        } catch {
            return undefined;
        }
    });
    desktop = await startSession();
});

after(async () => {
    if (desktop)
        await webdriver('DELETE', `/session/${desktop}`).catch(() => {});
    if (driver)
        driver.kill();
    for (const server of servers)
        server.close();
    fs.rmSync(work, { recursive: true, force: true });
});

test('the page starts on a click, with no complaint about its files', async () => {
    const ready = await open(await serve(pageFolder('page')));
    assert.deepEqual(ready.messages, []);
    await canvasAs(1280, 720);
    await screenshot('start');
    await click('#start');
    const s = await poll('the show to play', 30, async () => {
        const now = await status();
        return now.state === 'playing' && now.frames > 0 ? now : undefined;
    });
    assert.equal(s.ending, null);
});

// Without a graphics card, the worker draws.
test('the canvas shows the tunnel, and it moves', async () => {
    assert.equal(await run('return window.tunnel.presenter;'), 'worker');
    const first = await poll('a picture on the canvas', 30, async () => {
        const look = await canvasLook();
        return look.lit > look.pixels / 4 ? look : undefined;
    });
    await expectPlaced();
    await poll('the picture to change', 30, async () => {
        const look = await canvasLook();
        return look.hash !== first.hash ? look : undefined;
    });
    await expectEvenColumns(1280, 720);
    const below = await runAsync(BELOW_LOGO, { from: 0, to: 13 });
    assert.ok(below.below > 1000, `${below.below} pixels below the logo at order ${below.order}`);
    await screenshot('tunnel');
});

test('the order and row advance with the audio', async () => {
    const samples = [];
    const end = Date.now() + 2000;
    while (Date.now() < end) {
        samples.push(await run(`const audio = Module.tunnelAudio;
            return { at: window.tunnel.position(), heard: window.tunnel.heardMs() / 1000,
                     audio: audio && audio.context ? audio.context.currentTime : null, lag: window.tunnel.lagMs() };`));
        await sleep(50);
    }
    assert.ok(samples.every((s) => s.audio !== null), 'no AudioContext plays the song');
    const steps = new Set(samples.map((s) => s.at.order * 8 + s.at.row));
    assert.ok(steps.size >= 5, `only ${steps.size} song positions in 2 s`);
    // What is heard moves at the pace of the audio clock, not of the page's.
    const first = samples[0], last = samples.at(-1);
    const pace = (last.heard - first.heard) / (last.audio - first.audio);
    assert.ok(pace > 0.8 && pace < 1.2, `the song is heard at ${pace} times the audio clock's pace`);
    const lags = samples.map((s) => s.lag).sort((a, b) => a - b);
    const lag = lags[lags.length >> 1];
    assert.ok(lag > 0 && lag < 1000, `the position trails the mixing by ${lag} ms`);
    console.log(`# A/V: the position trails the mixing by ${lag.toFixed(1)} ms (median)`);
});

test('the logo is added past order 14', async () => {
    const below = await runAsync(BELOW_LOGO, { from: 15, to: 38 });
    assert.equal(below.below, 0, `at order ${below.order}`);
    await screenshot('logo');
});

test('the show ends by itself when the song wraps around', async () => {
    const s = await poll('the natural end', 60, async () => {
        const now = await status();
        return now.state === 'ended' ? now : undefined;
    });
    assert.equal(s.ending, 'natural');
    assert.equal(s.exitCode, 1);
    const times = await run('return window.tunnel.frameTimes.slice().sort((a, b) => a - b);');
    assert.ok(times.length <= s.frames, `${times.length} frame times for ${s.frames} frames`);
    console.log(`# frame time in the program: median ${times[times.length >> 1].toFixed(2)} ms over ${times.length} frames`);
    assert.equal(await run('return Module.tunnelAudio;'), null, 'the music still plays');
    await screenshot('end');
});

// As a phone call does: the audio context of a show played again suspended
// from outside, and resuming refused while the call lasts. The song waits
// where it was heard while the pictures go on; once resuming works again the
// page asks by itself, and the song goes on from there at the audio clock's
// pace.
test('audio suspended from outside holds the song, which goes on in step when the sound returns', async () => {
    await click('#again-button');
    await poll('the show to play again', 30, async () => {
        const now = await status();
        return now.state === 'playing' && now.frames > 10 ? now : undefined;
    });
    const state = await runAsync(`const done = arguments[arguments.length - 1];
        const context = Module.tunnelAudio.context;
        context.resume = () => Promise.reject(new DOMException('interrupted by a call', 'InvalidStateError'));
        context.suspend().then(() => done(context.state));`);
    assert.equal(state, 'suspended');
    const held = async () => run(`return { heard: window.tunnel.heardMs(), frames: window.tunnel.frames,
        state: Module.tunnelAudio.context.state };`);
    const from = await held();
    await sleep(2500);
    const to = await held();
    assert.equal(to.state, 'suspended');
    console.log(`# suspended: the song ran on ${(to.heard - from.heard).toFixed(1)} ms in 2.5 s`);
    assert.ok(to.heard - from.heard < 100, `the song ran on ${to.heard - from.heard} ms without its sound`);
    assert.ok(to.frames > from.frames + 30, `${to.frames - from.frames} pictures while the sound was away`);

    await run('delete Module.tunnelAudio.context.resume;');  // the call is over
    await poll('the sound to come back', 5, async () =>
        (await run('return Module.tunnelAudio.context.state;')) === 'running' || undefined);
    const back = await run(`return { heard: window.tunnel.heardMs(), audio: Module.tunnelAudio.context.currentTime };`);
    await sleep(1500);
    const later = await run(`return { heard: window.tunnel.heardMs(), audio: Module.tunnelAudio.context.currentTime };`);
    assert.ok(back.heard - to.heard < 1000, `the song jumped ${back.heard - to.heard} ms when the sound came back`);
    const pace = (later.heard - back.heard) / 1000 / (later.audio - back.audio);
    assert.ok(pace > 0.8 && pace < 1.2, `the song is heard at ${pace} times the audio clock's pace`);
    await press('\uE00C');
    await poll('the end panel', 30, async () => (await status()).state === 'ended' || undefined);
});

test('Escape during a show that is played again ends it with the end panel', async () => {
    await click('#again-button');
    await poll('the show to play again', 30, async () => {
        const now = await status();
        return now.state === 'playing' && now.frames > 10 ? now : undefined;
    });
    const again = await run('return { frames: window.tunnel.frames, times: window.tunnel.frameTimes.length };');
    assert.ok(again.times <= again.frames, `${again.times} frame times after ${again.frames} frames of the show`);
    await press('\uE00C');
    const s = await poll('the end panel', 30, async () => {
        const now = await status();
        return now.state === 'ended' ? now : undefined;
    });
    assert.equal(s.ending, 'stopped');
    assert.equal(s.exitCode, 0);
    assert.equal(await run('return document.getElementById("end").hidden;'), false);
    assert.equal(await run('return Module.tunnelAudio;'), null, 'the music still plays');
});

// The page asks for no file it does not have: its icon is drawn from the
// logo, the first letter of the title.
test('the page has an icon of its own and asks for no other', async () => {
    const icon = await run(`const link = document.getElementById('icon');
        return link && link.href.slice(0, 22);`);
    assert.equal(icon, 'data:image/png;base64,');
    assert.deepEqual(requested.filter((name) => !['index.html', 'page.js', 'tunnel.js', 'tunnel.wasm', 'scaler.js',
        'scaler.wasm', 'logo.png', 'TRALLOX.MOD'].includes(name)), []);
});

// The processor time every process of the browser has used so far, in
// seconds: all that chromedriver started, and what they started, by kind
// (the browser, its renderer, GPU, audio and other utility processes).
const TICKS_PER_SECOND = Number(execFileSync('getconf', ['CLK_TCK']).toString());

function processKind(pid) {
    try {
        const line = fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').split(/[\0 ]/);  // a title it set itself is one string
        const flag = (name) => line.find((arg) => arg.startsWith(name))?.slice(name.length);
        return flag('--utility-sub-type=') || flag('--type=') || path.basename(line[0]);
    } catch {
        return 'gone';
    }
}

function browserCpuSeconds() {
    const children = new Map();
    for (const name of fs.readdirSync('/proc').filter((name) => /^\d+$/.test(name))) {
        let stat;
        try {
            stat = fs.readFileSync(`/proc/${name}/stat`, 'utf8');
        } catch {
            continue;  // gone meanwhile
        }
        const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
        const parent = Number(fields[1]);
        if (!children.has(parent))
            children.set(parent, []);
        children.get(parent).push({ pid: Number(name), ticks: Number(fields[11]) + Number(fields[12]) });
    }
    const seconds = { all: 0 };
    const pending = [driver.pid];
    while (pending.length > 0)
        for (const child of children.get(pending.pop()) || []) {
            const kind = processKind(child.pid);
            seconds[kind] = (seconds[kind] || 0) + child.ticks / TICKS_PER_SECOND;
            seconds.all += child.ticks / TICKS_PER_SECOND;
            pending.push(child.pid);
        }
    return seconds;
}

// The ceilings of what a page nobody sees may cost: the page's own
// processes (the renderers), as the desktop programs are measured without
// their sound server; and the browser as a whole, its sound output
// included, which on a machine without a sound card drives a stand-in
// device by a timer.
const REST_CPU_PER_SECOND = 0.05;
const REST_BROWSER_CPU_PER_SECOND = 0.1;

// Its window minimised, the page is hidden, as a phone hides a page that is
// left for another: it draws nothing, and costs next to nothing (the song
// is still mixed, and heard); shown again, it draws at once.
// The show plays in the page, as where there is no full screen: leaving
// full screen would end it.
test('a hidden page draws nothing and costs next to nothing, and draws again once shown', async () => {
    const url = await serve(pageFolder('hidden', { song: '--loop-test' }));
    const script = await devtools('Page.addScriptToEvaluateOnNewDocument', { source: WITHOUT_FULL_SCREEN });
    try {
        await open(url);
    } finally {
        await devtools('Page.removeScriptToEvaluateOnNewDocument', { identifier: script.identifier });
    }
    await click('#start');
    await playing(10);
    await command('POST', '/window/minimize', {});
    await poll('the page to be hidden', 10, async () =>
        (await run('return document.visibilityState;')) === 'hidden' || undefined);
    await sleep(1000);
    const from = { cpu: browserCpuSeconds(), at: Date.now(), frames: (await status()).frames };
    await sleep(5000);
    const to = { cpu: browserCpuSeconds(), at: Date.now(), frames: (await status()).frames };
    const perSecond = (kind) => ((to.cpu[kind] || 0) - (from.cpu[kind] || 0)) * 1000 / (to.at - from.at);
    const page = perSecond('renderer');
    const browser = perSecond('all');
    const kinds = Object.keys(to.cpu).filter((kind) => kind !== 'all' && perSecond(kind) > 0)
        .map((kind) => `${kind} ${perSecond(kind).toFixed(3)}`).join(', ');
    const said = `the page ${page.toFixed(3)} s of CPU a second while hidden, the browser ${browser.toFixed(3)} (${kinds})`;
    console.log(`# hidden: ${said}`);
    assert.equal(to.frames, from.frames, 'frames drawn while hidden');
    assert.ok(page < REST_CPU_PER_SECOND && browser < REST_BROWSER_CPU_PER_SECOND, said);

    await command('POST', '/window/maximize', {});
    await poll('the page to be shown', 10, async () =>
        (await run('return document.visibilityState;')) === 'visible' || undefined);
    await playing(to.frames + 10);
    await press('\uE00C');
    await ended();
});

// The lines stay off the picture while it plays, and come back with the
// end panel.
test('a missing logo gets one line on the page, off the show, and the show runs without it', async () => {
    const ready = await open(await serve(pageFolder('no-logo', { logo: false })));
    assert.deepEqual(ready.messages, ['tunnel: logo.png: not found; the demo runs without its logo']);
    const shown = () => run(`const list = document.getElementById('messages');
        return list.getClientRects().length > 0 ? list.textContent : '';`);
    assert.match(await shown(), /logo\.png: not found/);
    await click('#start');
    await poll('the show to play', 30, async () => {
        const now = await status();
        return now.state === 'playing' && now.frames > 10 ? now : undefined;
    });
    assert.equal(await shown(), '', 'the lines show over the picture');
    await press('\uE00C');
    await poll('the end panel', 30, async () => ((await status()).state === 'ended' ? true : undefined));
    assert.match(await shown(), /logo\.png: not found/);
});

// Each presenter, asked for, at the screen sizes of the page's figures and
// on the screen itself, with a song that never ends the show: WebGL, the
// worker, and the page's own thread, which draws where the worker has no
// scaler.
const PRESENTERS = [
    { present: 'gpu', presenter: 'gpu', name: 'WebGL' },
    { present: 'cpu', presenter: 'worker', name: 'the worker' },
    { present: 'cpu', presenter: 'page', name: "the page's own thread", scaler: false,
      messages: ["tunnel: scaler.wasm: not found; without a graphics card the picture is scaled on the page's own thread"] },
];
for (const { present, presenter, name, scaler = true, messages = [] } of PRESENTERS) {
    test(`drawn by ${name}, the pixels are even at 1280x720, on the screen and at 3840x2160`, async () => {
        const folder = pageFolder(`even-${presenter}`, { scaler, song: '--loop-test' });
        const ready = await open(`${await serve(folder)}?present=${present}`);
        assert.deepEqual(ready.messages, messages);
        await canvasAs(1280, 720);
        await click('#start');
        await poll('the show to play', 30, async () => {
            const now = await status();
            return now.state === 'playing' && now.frames > 0 ? now : undefined;
        });
        assert.equal(await run('return window.tunnel.presenter;'), presenter);
        await expectEvenColumns(1280, 720);
        await expectEvenOnScreen();
        await expectEvenColumns(3840, 2160);
        const below = await runAsync(BELOW_LOGO, { from: 0, to: 13 });
        assert.ok(below.below > 1000, `${below.below} pixels below the logo at order ${below.order}`);
        await press('\uE00C');
        await poll('the end panel', 30, async () => ((await status()).state === 'ended' ? true : undefined));
    });
}

test('opened from a file, the page says why it cannot run and the command that serves it', async () => {
    const folder = pageFolder('from-a-file');
    const s = await open(`file://${folder}/index.html`, 'failed');
    assert.equal(s.messages.length, 1);
    assert.match(s.messages[0], /^tunnel: opened from a file, the page may not fetch its program/);
    const panel = await run(`return document.getElementById('start').innerText;`);
    assert.match(panel, /cannot run from a file/);
    assert.match(panel, /run python3 -m http\.server in it, then open http:\/\/localhost:8000\//);
    assert.equal(await run('return document.getElementById("start-button").disabled;'), true);
    await screenshot('from-a-file');
});

// The canvas refuses every drawing context, as a browser may (a worn-out
// graphics driver, too many canvases): the display cannot be opened. Once
// it can, "play again" starts the show, in the same program.
test('a start that fails leaves nothing behind: played again, the show starts', async () => {
    const folder = pageFolder('refused', { scaler: false, song: '--loop-test' });
    await open(`${await serve(folder)}?present=cpu`);
    await run(`window.drawingContexts = HTMLCanvasElement.prototype.getContext;
        HTMLCanvasElement.prototype.getContext = () => null;`);
    await click('#start');
    const failed = await ended();
    assert.equal(failed.messages.at(-1), 'tunnel: cannot open the display: cannot create a flipping chain '
        + '(the canvas has neither a WebGL nor a 2D drawing context)');
    assert.equal(await run('return document.getElementById("end-text").textContent;'), 'The demo cannot run here.');
    await sleep(500);
    assert.equal(await run('return !!document.fullscreenElement;'), false, 'a show that did not start took the screen');

    await run('HTMLCanvasElement.prototype.getContext = window.drawingContexts;');
    await click('#again-button');
    await playing(10);
    assert.equal(await run('return window.tunnel.presenter;'), 'page');
    assert.ok((await canvasLook()).lit > 0, 'nothing lit on the canvas');
    await press('\uE00C');
    const s = await ended();
    assert.equal(s.ending, 'stopped');
});

// Where the picture belongs on the phone's screen: the 4:3 rectangle that
// fills its width held upright, its height on its side. The canvas is placed
// there holding a picture of that size, and its picture is the frame: with
// the window told that the page is hidden, as when it is, no frame is drawn
// and the canvas keeps the last, which is read back at the middle of each
// frame pixel's area (sharp scaling gives that area the frame pixel's own
// colour there) and compared with the frame.
const FRAME_ON_CANVAS = `const done = arguments[arguments.length - 1];
    Module._web_post_message(0x1C, 0);
    setTimeout(() => {
        ${CANVAS_PIXELS}
        const frame = Module.tunnelWindow.chain.frame();
        let differ = 0, lit = 0;
        for (let y = 0; y < 200; y++)
            for (let x = 0; x < 320; x++) {
                const i = 4 * (Math.floor((y + 0.5) * height / 200) * width + Math.floor((x + 0.5) * width / 320));
                const f = 4 * (y * 320 + x);
                differ += data[i] !== frame[f] || data[i + 1] !== frame[f + 1] || data[i + 2] !== frame[f + 2];
                lit += frame[f] + frame[f + 1] + frame[f + 2] > 48;
            }
        Module._web_post_message(0x1C, 1);
        done({ differ, lit, width, height });
    }, arguments[0]);`;

async function expectFrameFilling(upright) {
    await expectPlaced();
    const at = await placement();
    const [width, height] = upright ? [PHONE.width, PHONE.height] : [PHONE.height, PHONE.width];
    const wanted = upright
        ? [0, Math.floor((height * PHONE.ratio - width * PHONE.ratio * 3 / 4) / 2), width * PHONE.ratio, width * PHONE.ratio * 3 / 4]
        : [(width * PHONE.ratio - height * PHONE.ratio * 4 / 3) / 2, 0, height * PHONE.ratio * 4 / 3, height * PHONE.ratio];
    const rectangle = wanted.map(Math.floor);
    assert.deepEqual(at.rectangle, rectangle, `held ${upright ? 'upright' : 'on its side'}`);
    let seen;
    for (let wait = 300; wait < 5000; wait *= 2) {
        seen = await runAsync(FRAME_ON_CANVAS, wait);
        if (seen.differ === 0)
            break;
    }
    assert.deepEqual(seen, { differ: 0, lit: seen.lit, width: rectangle[2], height: rectangle[3] });
    assert.ok(seen.lit > 320 * 200 / 4, `${seen.lit} lit frame pixels`);
}

// Nothing reaches past the viewport: no scrolling, and every element shown
// lies inside it.
async function expectInside(when) {
    const outside = await run(`const root = document.documentElement;
        const outside = [];
        if (root.scrollWidth > innerWidth || root.scrollHeight > innerHeight)
            outside.push('the page scrolls: ' + root.scrollWidth + 'x' + root.scrollHeight);
        for (const element of document.body.querySelectorAll('*')) {
            const box = element.getBoundingClientRect();
            if (element.getClientRects().length > 0 && box.width > 0
                && (box.left < -0.5 || box.top < -0.5 || box.right > innerWidth + 0.5 || box.bottom > innerHeight + 0.5))
                outside.push((element.id || element.tagName) + ' at ' + [box.left, box.top, box.right, box.bottom].join());
        }
        return outside;`);
    assert.deepEqual(outside, [], when);
}

const PHONE = { width: 390, height: 844, ratio: 3 };

// The phone held upright or turned on its side: the screen and the viewport
// turn with it, and the page hears resize and orientationchange. Once a
// page is loaded: chromedriver sets its own emulation again for each page.
const hold = (upright) => devtools('Emulation.setDeviceMetricsOverride', {
    width: upright ? PHONE.width : PHONE.height, height: upright ? PHONE.height : PHONE.width,
    deviceScaleFactor: PHONE.ratio, mobile: true,
    screenOrientation: upright ? { type: 'portraitPrimary', angle: 0 } : { type: 'landscapePrimary', angle: 90 } });

// An iPhone's Safari gives a page no Fullscreen API.
const WITHOUT_FULL_SCREEN = `delete Element.prototype.requestFullscreen;
    delete Document.prototype.exitFullscreen;
    delete Document.prototype.fullscreenEnabled;
    delete Document.prototype.fullscreenElement;`;

// The show's own count of pictures that reached the canvas, and its time
// per frame, over a few seconds: recorded, not judged (tools/measure.py
// measures them).
async function recordSpeed(name) {
    const from = await run('return { shown: window.tunnel.shown(), at: performance.now() };');
    await sleep(4000);
    const to = await run(`return { shown: window.tunnel.shown(), at: performance.now(),
        times: window.tunnel.frameTimes.slice(-200).sort((a, b) => a - b) };`);
    const rate = (to.shown - from.shown) * 1000 / (to.at - from.at);
    console.log(`# phone ${name}, processor 4x slower: ${rate.toFixed(1)} pictures/s reached the canvas, `
        + `${to.times[to.times.length >> 1].toFixed(2)} ms a frame in the program (median)`);
}

const PHONE_RUNS = [
    { upright: true, fullScreen: true, name: 'held upright' },
    { upright: false, fullScreen: false, name: 'on its side, without the Fullscreen API' },
];
for (const { upright, fullScreen, name } of PHONE_RUNS) {
    test(`on a phone ${name}: a tap starts the show with sound, the frame fills the ${upright ? 'width' : 'height'} `
        + 'at 4:3 and follows a turn, and a tap on its end button ends it', async () => {
        const url = await serve(pageFolder(`phone-${upright ? 'upright' : 'on-its-side'}`, { song: '--loop-test' }));
        await startSession(true);
        try {
            if (!fullScreen)
                await devtools('Page.addScriptToEvaluateOnNewDocument', { source: WITHOUT_FULL_SCREEN });
            await devtools('Emulation.setCPUThrottlingRate', { rate: 4 });
            const ready = await open(url);
            await hold(upright);
            assert.deepEqual(ready.messages, []);
            const panel = await run(`return { button: document.getElementById('start-button').textContent,
                hint: document.getElementById('start-hint').textContent };`);
            assert.equal(panel.button, 'tap to start');
            assert.equal(panel.hint, `${fullScreen ? 'Full screen with sound' : 'With sound'}. `
                + 'To end it, tap the show, then "end".');
            await expectInside('the start panel');
            await screenshot(`phone-${upright ? 'upright' : 'on-its-side'}-start`);

            await tap('#start');
            await playing(10);
            await poll('the sound to play', 30, async () =>
                (await run('return Module.tunnelAudio.context.state;')) === 'running' || undefined);
            assert.equal(await run('return !!document.fullscreenElement;'), fullScreen);
            await expectFrameFilling(upright);
            await expectInside('the show');
            await recordSpeed(upright ? 'upright' : 'on its side');
            await screenshot(`phone-${upright ? 'upright' : 'on-its-side'}`);

            await hold(!upright);
            await expectFrameFilling(!upright);
            await expectInside('the show, the phone turned');

            // A touch on the show only brings up its end button.
            await tap('#stage');
            await poll('the end button', 30, async () =>
                (await run('return document.getElementById("close-button").getClientRects().length > 0;')) || undefined);
            await expectInside('the show with its end button');
            await sleep(500);
            assert.equal((await status()).state, 'playing');
            await tap('#close-button');
            const s = await ended();
            assert.equal(s.ending, 'stopped');
            assert.equal(s.exitCode, 0);
            assert.equal(await run('return document.getElementById("close-button").hidden;'), true);
            await poll('the full screen given back', 30, async () => (await run('return !document.fullscreenElement;')) || undefined);
            await expectInside('the end panel');

            if (fullScreen) {
                // Leaving full screen still ends the show.
                await tap('#again-button');
                await playing(10);
                await run('document.exitFullscreen();');
                const left = await ended();
                assert.equal(left.ending, 'stopped');
            }
        } finally {
            await command('DELETE', '').catch(() => {});
            session = desktop;
        }
    });
}
