'use strict';

// The page's display without a graphics card, in a worker: the canvas is
// handed over to it, and each frame the page sends comes back as the
// picture for the shown rectangle, scaled sharply by scaler.wasm (the
// project's own scaler), while the page's own thread goes on with the next
// frame. The worker says first whether it can: { ready: true }, or
// { failed: why }.
//
// Messages from the page: { canvas } once, then frames: { frame (the
// Pixel32 values, as an ArrayBuffer), width, height, pictureWidth,
// pictureHeight }, the picture being the canvas's new size. Each frame's
// buffer goes back to the page once done with: { frame, shown }, shown
// being whether its picture is on the canvas.

let scaler = null;
let canvas = null;
let context = null;

fetch('scaler.wasm')
    .then((response) => {
        if (!response.ok)
            throw new Error(response.status === 404 ? 'not found' : `HTTP ${response.status}`);
        return response.arrayBuffer();
    })
    .then((bytes) => WebAssembly.instantiate(bytes, { env: { emscripten_notify_memory_growth() {} } }))
    .then(({ instance }) => {
        scaler = instance.exports;
        scaler._initialize();
        postMessage({ ready: true });
    })
    .catch((error) => postMessage({ failed: error.message }));

function draw({ frame, width, height, pictureWidth, pictureHeight }) {
    const into = scaler.scaler_frame(width, height);
    if (!into)
        return false;
    new Uint8Array(scaler.memory.buffer, into, frame.byteLength).set(new Uint8Array(frame));
    const picture = scaler.scaler_scale(width, height, pictureWidth, pictureHeight);
    if (!picture)
        return false;
    if (canvas.width !== pictureWidth || canvas.height !== pictureHeight) {
        canvas.width = pictureWidth;
        canvas.height = pictureHeight;
    }
    const bytes = new Uint8ClampedArray(scaler.memory.buffer, picture, pictureWidth * pictureHeight * 4);
    context.putImageData(new ImageData(bytes, pictureWidth, pictureHeight), 0, 0);
    return true;
}

onmessage = (event) => {
    const message = event.data;
    if (message.canvas) {
        canvas = message.canvas;
        context = canvas.getContext('2d', { alpha: false });
        return;
    }
    const shown = draw(message);
    postMessage({ frame: message.frame, shown }, [message.frame]);
};
