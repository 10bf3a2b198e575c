'use strict';

// The page around the demo. It fetches logo.png and TRALLOX.MOD into the
// program's working folder, starts a show on a click (browsers let a page
// play sound and take the full screen only then), draws one frame per
// animation frame, and when the show has ended, by itself or through
// Escape or leaving full screen, offers to play it again.
//
// window.tunnel tells how the page is doing, for the tests and the curious:
// state ('loading', 'ready', 'playing', 'ended'), how the last show ended,
// the frames drawn and the time each took, what draws them ('gpu': WebGL,
// 'cpu': the 2D canvas), the song position being heard and how far it
// trails the mixing.
//
// ?present=cpu in the page's address draws with the 2D canvas even where
// WebGL is to be had on a graphics card, ?present=gpu with WebGL even where
// it is a software one.

const FILES = [
    { name: 'logo.png', without: 'the demo runs without its logo' },
    { name: 'TRALLOX.MOD', without: 'no music, and the demo runs until Escape' },
];
const FRAME_TIMES_KEPT = 600;

const elements = {
    start: document.getElementById('start'),
    startButton: document.getElementById('start-button'),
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
    presenter: null,    // 'gpu' or 'cpu', from the show's start
    messages: [],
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
    if (document.documentElement.requestFullscreen)
        document.documentElement.requestFullscreen({ navigationUI: 'hide' }).catch(() => {});
    if (!Module._web_start_show()) {
        tunnel.state = 'ended';
        elements.endText.textContent = 'The demo cannot run here.';
        elements.end.hidden = false;
        elements.messages.hidden = false;
        return;
    }
    tunnel.state = 'playing';
    tunnel.ending = null;
    tunnel.exitCode = null;
    tunnel.frames = 0;
    tunnel.frameTimes = [];
    tunnel.presenter = Module.tunnelWindow.chain.gl ? 'gpu' : 'cpu';
    requestAnimationFrame(frame);
}

function endShow(ending, exitCode) {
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

var Module = {
    tunnelPresent: new URLSearchParams(location.search).get('present'),
    preRun: [fetchFiles],
    print: (line) => console.log(line),
    printErr: say,
    onRuntimeInitialized() {
        tunnel.state = 'ready';
        elements.startButton.textContent = 'click to start';
        elements.startButton.disabled = false;
        elements.startButton.focus();
    },
};
