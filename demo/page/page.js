'use strict';

// The page around the demo. It loads the program (tunnel.js), fetches
// logo.png and TRALLOX.MOD into the program's working folder and starts the
// worker that scales the picture where there is no graphics card
// (scaler.js), starts a show on a click or a tap (browsers let a page play
// sound and take the full screen only then), draws one frame per animation
// frame, and when the show has ended, by itself or through Escape, leaving
// full screen or its end button, offers to play it again. Where the page
// cannot have the full screen (an iPhone gives a page none), the show plays
// in the page as it is. Opened from a file, the page cannot fetch what it
// needs, and says so and how to serve it instead.
//
// A tap (or a click) on the show brings up its end button for a few
// seconds, and a tap on that ends the show: a stray touch, or a hand
// turning the phone, only shows the button, and the button says what it
// does. A double tap would end the show on the first clumsy grip.
//
// window.tunnel tells how the page is doing, for the tests and the curious:
// state ('loading', 'ready', 'playing', 'ended', or 'failed' where the
// program cannot run), how the last show ended,
// the frames drawn and the time each took in the program, the pictures
// that reached the screen, what draws them ('gpu': WebGL; 'worker': the
// processor, in the worker; 'page': the processor, on the page's own
// thread), the song position being heard and how far it trails the mixing.
//
// ?present=cpu in the page's address draws with the processor even where
// WebGL is to be had on a graphics card, ?present=gpu with WebGL even where
// it is a software one.

// A finger, not a mouse, is the main way to point here.
const TOUCH = window.matchMedia && window.matchMedia('(pointer: coarse)').matches;
const FULL_SCREEN = !!document.documentElement.requestFullscreen && document.fullscreenEnabled !== false;
const FILES = [
    { name: 'logo.png', without: 'the demo runs without its logo' },
    { name: 'TRALLOX.MOD', without: `no music, and the demo runs until ${TOUCH ? 'its end button' : 'Escape'}` },
];
const WITHOUT_SCALER = 'without a graphics card the picture is scaled on the page\'s own thread';
const FRAME_TIMES_KEPT = 600;
const CLOSE_BUTTON_SHOWN_MS = 4000;

const elements = {
    start: document.getElementById('start'),
    startButton: document.getElementById('start-button'),
    startHint: document.getElementById('start-hint'),
    stage: document.getElementById('stage'),
    closeButton: document.getElementById('close-button'),
    end: document.getElementById('end'),
    endText: document.getElementById('end-text'),
    againButton: document.getElementById('again-button'),
    messages: document.getElementById('messages'),
};

const tunnel = {
    state: 'loading',
    ending: null,       // 'natural' or 'stopped'
    exitCode: null,     // the desktop program's exit code for the same ending
    frames: 0,          // drawn in the current or last show
    frameTimes: [],     // milliseconds of the last frames, in the program
    presenter: null,    // 'gpu', 'worker' or 'page', from the show's start
    messages: [],
    // Frames whose picture reached the canvas, in the current or last show:
    // all, less those the worker had no time for.
    shown() {
        return Module.tunnelFramesShown;
    },
    position() {
        const packed = Module._web_song_position();
        return { order: packed >>> 16, row: packed & 0xFFFF };
    },
    heardMs() {
        return Module._web_song_heard_ms();
    },
    lagMs() {
        return Module._web_song_lag_ms();
    },
};
window.tunnel = tunnel;

// One line on the page and in the console, as the desktop program prints
// one on standard error.
function say(line) {
    console.error(line);
    tunnel.messages.push(line);
    const item = document.createElement('li');
    item.textContent = line;
    elements.messages.appendChild(item);
}

// The page's icon: the first letter of the logo's title, as the demo shows
// it (the logo's rows from its bottom up, its red added to the frame's
// blue), drawn from the logo the page fetches for the show.
const ICON_SQUARE = { x: 15, y: 82, size: 72 };  // in the logo file's pixels
const ICON_SIZE = 64;

function drawIcon(logo) {
    createImageBitmap(new Blob([logo], { type: 'image/png' })).then((image) => {
        const canvas = document.createElement('canvas');
        canvas.width = canvas.height = ICON_SIZE;
        const context = canvas.getContext('2d');
        context.setTransform(1, 0, 0, -1, 0, ICON_SIZE);
        context.drawImage(image, ICON_SQUARE.x, ICON_SQUARE.y, ICON_SQUARE.size, ICON_SQUARE.size,
            0, 0, ICON_SIZE, ICON_SIZE);
        const pixels = context.getImageData(0, 0, ICON_SIZE, ICON_SIZE);
        for (let i = 0; i < pixels.data.length; i += 4)
            [pixels.data[i], pixels.data[i + 2]] = [pixels.data[i + 2], pixels.data[i]];
        context.putImageData(pixels, 0, 0);
        document.getElementById('icon').href = canvas.toDataURL('image/png');
    }).catch(() => {});
}

function fetchFiles() {
    for (const file of FILES) {
        Module.addRunDependency(file.name);
        fetch(file.name)
            .then((response) => {
                if (!response.ok)
                    throw new Error(response.status === 404 ? 'not found' : `HTTP ${response.status}`);
                return response.arrayBuffer();
            })
            .then((bytes) => {
                Module.FS.writeFile(file.name, new Uint8Array(bytes));
                if (file.name === 'logo.png')
                    drawIcon(bytes);
            })
            .catch((error) => say(`tunnel: ${file.name}: ${error.message}; ${file.without}`))
            .finally(() => Module.removeRunDependency(file.name));
    }
}

// The worker is the program's once it says it is ready; a worker that
// cannot run is ended, and the page's own thread scales.
function startScaler() {
    if (!window.Worker || !window.OffscreenCanvas)
        return;
    Module.addRunDependency('scaler');
    const worker = new Worker('scaler.js');
    const settle = (failure) => {
        worker.onmessage = worker.onerror = null;
        if (failure) {
            worker.terminate();
            say(`tunnel: ${failure}; ${WITHOUT_SCALER}`);
        } else {
            Module.tunnelScaler = worker;
        }
        Module.removeRunDependency('scaler');
    };
    worker.onmessage = (event) => settle(event.data.ready ? null : `scaler.wasm: ${event.data.failed}`);
    worker.onerror = (event) => {
        event.preventDefault();
        settle('scaler.js: cannot run');
    };
}

function frame() {
    const stack = Module.stackSave();
    const started = performance.now();
    let more;
    try {
        more = Module._web_show_frame();
    } catch (unwound) {
        if (unwound !== 'unwind')
            throw unwound;
        Module.stackRestore(stack);
        endShow('stopped', Module.tunnelExitCode);
        return;
    }
    tunnel.frames++;
    tunnel.frameTimes.push(performance.now() - started);
    if (tunnel.frameTimes.length > FRAME_TIMES_KEPT)
        tunnel.frameTimes.shift();
    if (more)
        requestAnimationFrame(frame);
    else
        endShow('natural', null);
}

// The lines stay off the picture while it plays: they show with the
// start and the end panels.
function startShow() {
    elements.start.hidden = true;
    elements.end.hidden = true;
    elements.messages.hidden = true;
    Module.tunnelFramesShown = 0;
    if (!Module._web_start_show()) {
        tunnel.state = 'ended';
        elements.endText.textContent = 'The demo cannot run here.';
        elements.end.hidden = false;
        elements.messages.hidden = false;
        return;
    }
    // Still within the click: a show that cannot start never takes the screen.
    if (FULL_SCREEN)
        document.documentElement.requestFullscreen({ navigationUI: 'hide' }).catch(() => {});
    tunnel.state = 'playing';
    tunnel.ending = null;
    tunnel.exitCode = null;
    tunnel.frames = 0;
    tunnel.frameTimes = [];
    tunnel.presenter = Module.tunnelWindow.chain.presenter;
    requestAnimationFrame(frame);
}

function endShow(ending, exitCode) {
    hideCloseButton();
    const result = Module._web_end_show();
    tunnel.ending = ending;
    tunnel.exitCode = exitCode === null ? result : exitCode;
    tunnel.state = 'ended';
    elements.endText.textContent = ending === 'natural' ? 'The song has come round: the end.' : 'Stopped.';
    elements.end.hidden = false;
    elements.messages.hidden = false;
    elements.againButton.focus();
}

// A click anywhere on the start panel starts; on the end panel, the button.
elements.start.addEventListener('click', () => {
    if (tunnel.state === 'ready')
        startShow();
});
elements.againButton.addEventListener('click', startShow);

// The end button, which the program's window answers as a close request.
let closeButtonTimer = null;

function hideCloseButton() {
    clearTimeout(closeButtonTimer);
    elements.closeButton.hidden = true;
}

elements.stage.addEventListener('pointerdown', () => {
    if (tunnel.state !== 'playing')
        return;
    elements.closeButton.hidden = false;
    clearTimeout(closeButtonTimer);
    closeButtonTimer = setTimeout(hideCloseButton, CLOSE_BUTTON_SHOWN_MS);
});

elements.startHint.textContent = (FULL_SCREEN ? 'Full screen with sound. ' : 'With sound. ')
    + (TOUCH ? 'To end it, tap the show, then "end".' : 'Escape ends the show.');

// The program goes nowhere without its files, which a page opened from a
// file may not fetch.
function cannotRun(button) {
    tunnel.state = 'failed';
    elements.startButton.textContent = button;
    elements.startButton.disabled = true;
}

function serveInstead() {
    say('tunnel: opened from a file, the page may not fetch its program, song and logo; a web server must give them');
    cannotRun('cannot run from a file');
    const code = (text) => Object.assign(document.createElement('code'), { textContent: text });
    elements.startHint.replaceChildren('Serve this folder: run ', code('python3 -m http.server'),
        ' in it, then open ', code('http://localhost:8000/'), '.');
}

var Module = {
    tunnelPresent: new URLSearchParams(location.search).get('present'),
    preRun: [fetchFiles, startScaler],
    print: (line) => console.log(line),
    printErr: say,
    onRuntimeInitialized() {
        tunnel.state = 'ready';
        elements.startButton.textContent = TOUCH ? 'tap to start' : 'click to start';
        elements.startButton.disabled = false;
        elements.startButton.focus();
    },
    // The reason is on the page already, through printErr.
    onAbort() {
        cannotRun('cannot run here');
    },
};

if (location.protocol === 'file:') {
    serveInstead();
} else {
    const program = document.createElement('script');
    program.src = 'tunnel.js';
    program.onerror = () => {
        say('tunnel: tunnel.js: cannot be loaded');
        cannotRun('cannot run here');
    };
    document.body.appendChild(program);
}
