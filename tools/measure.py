#!/usr/bin/env python3
"""What a person feels of the demo, measured from outside the program.

Runs the demo for a while at a given screen size and prints, for each run
and as the median of the runs:

- the CPU time of the demo's process (all its threads) per second of play,
  from 4 s after the start to the end of the run, start-up left out;
- the frames it shows per second over the same span;
- the time from exec to the first picture on the screen, and to the first
  sound out of the sound server.

  tools/measure.py linux [--program build/tunnel] [--size 1920x1080]
  tools/measure.py wine  [--program build-win32/tunnel.exe] [--size 1920x1080]
  tools/measure.py web   [--dist build-web/dist] [--size 3840x2160]
                         [--phone upright|on-its-side] [--slowdown 4]
  tools/measure.py linux|wine|web --av [PULSE_LATENCY_MSEC=250]
  common options: --seconds 12 --runs 3 --shot FILE.png (the desktop's
  screen at the end of a run); environment settings for the demo
  as NAME=VALUE after the options (TUNNEL_PRESENT=cpu, SDL_RENDER_DRIVER=...),
  for the page present=cpu (its 2D canvas) or present=gpu, and with --av
  settings for Chromium's environment (PULSE_LATENCY_MSEC=250);
  --least-fps N and --most-frame-ms M: the medians the runs must reach,
  else the tool ends with exit code 1

The desktop programs run on an Xvfb of the tool's own, whose screen the tool
reads straight from its memory-mapped framebuffer (Xvfb -fbdir) every two
milliseconds: the first picture is the first time the middle of the screen
is not black, and every change of a sampled row is a frame. The sound goes
to a PulseAudio server of the tool's own with a null sink, whose monitor is
recorded from before the start: the first sound is the first sample that is
not silence. tunnel.exe runs under Wine in a fresh prefix, on Wine's plain X
desktop, where it shows the picture in the desktop's own mode.

The page runs in headless Chromium (through chromedriver) with its screen
and window at the given size; besides the CPU time of all of Chromium's
processes and the frames per second that reached the canvas
(window.tunnel.shown()), it reports the program's own time per frame
(window.tunnel.frameTimes: median and 90th percentile), what drew them and
the time from the click that starts the show to its first frame. --phone
has Chromium emulate a phone, 390x844 CSS pixels at 3 device pixels to
one, with touch, held upright or on its side; --slowdown N slows the page's
processor N times (the DevTools protocol's CPU throttling), as a phone's is
slower than this machine's.

With --av it measures the picture against the sound instead, end to end:
when each group of eight rows of the song first shows on the screen and
when it is heard, printed as one line "a/v: MEAN ms ± SD over N rows"
(MEAN > 0: the picture follows the sound), from one run of 100 s unless
told otherwise. The colours tell the rows: compose brightens each palette
entry's green (a multiple of 4, so 4 times it a multiple of 16) and adds 4
for every 8 rows of the pattern, so the green of every pixel that is not
saturated is, modulo 16, 4 x ((row >> 3) AND 3). The most common such
value over sampled screen rows changes on the first frame of each group of
eight rows. The rows are heard when the song, rendered here with the same
libopenmpt, says they start, counted from the song's first sound in the
recording; each sample's time is the earliest its block could have been
played, read from the arrival of the recorded blocks (within the 5 ms the
recorder and the sink hold). A sound server's latency goes to the demo as
a setting: PULSE_LATENCY_MSEC=250.

The figures mean something only on a quiet machine: the load average is
printed with them.
"""

import argparse
import ctypes
import functools
import http.server
import json
import mmap
import os
import shutil
import signal
import socket
import statistics
import struct
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request
import zlib

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
MEASURE_FROM = 4.0  # seconds after the start: start-up is over by then
TICKS = os.sysconf('SC_CLK_TCK')
RATE = 44100


def wait_for(what, seconds, check):
    end = time.monotonic() + seconds
    while True:
        value = check()
        if value:
            return value
        if time.monotonic() > end:
            raise SystemExit(f'measure: waited {seconds} s for {what}')
        time.sleep(0.02)


def cpu_seconds(pids):
    """User and system time of the processes, all their threads, so far."""
    total = 0
    for pid in pids:
        try:
            with open(f'/proc/{pid}/stat') as f:
                fields = f.read().rsplit(')', 1)[1].split()
            total += int(fields[11]) + int(fields[12])
        except (OSError, IndexError):
            pass
    return total / TICKS


def processes():
    """(pid, parent pid, command line) of every process."""
    found = []
    for name in os.listdir('/proc'):
        if not name.isdigit():
            continue
        try:
            with open(f'/proc/{name}/stat') as f:
                parent = int(f.read().rsplit(')', 1)[1].split()[1])
            with open(f'/proc/{name}/cmdline', 'rb') as f:
                command = f.read().replace(b'\0', b' ').decode(errors='replace')
            found.append((int(name), parent, command))
        except (OSError, IndexError, ValueError):
            pass
    return found


def descendants(root):
    table = processes()
    family = {root}
    grew = True
    while grew:
        grew = False
        for pid, parent, _ in table:
            if parent in family and pid not in family:
                family.add(pid)
                grew = True
    return family


class Screen:
    """An Xvfb of our own whose framebuffer we read from its file."""

    def __init__(self, width, height, folder):
        # Far above the numbers that desktops and the tests' own X servers take.
        number = 5000 + os.getpid() % 1000
        while os.path.exists(f'/tmp/.X{number}-lock'):
            number += 1
        self.display = f':{number}'
        self.width, self.height = width, height
        self.process = subprocess.Popen(
            ['Xvfb', self.display, '-screen', '0', f'{width}x{height}x24', '-fbdir', folder, '-br', '-nocursor',
             '-nolisten', 'tcp', '-noreset'], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        framebuffer = os.path.join(folder, 'Xvfb_screen0')
        wait_for('Xvfb', 30, lambda: os.path.exists(f'/tmp/.X11-unix/X{number}') and self.layout(framebuffer))
        with open(framebuffer, 'r+b') as f:
            self.map = mmap.mmap(f.fileno(), 0)

    def layout(self, framebuffer):
        """Reads where the pixels are from the XWD header, once Xvfb has
        written the whole file: its size, then fields of four bytes,
        big-endian."""
        try:
            with open(framebuffer, 'rb') as f:
                header = struct.unpack('>25I', f.read(100))
                size = os.fstat(f.fileno()).st_size
        except (OSError, struct.error):
            return False
        self.pitch = header[12]
        self.pixels = header[0] + 12 * header[19]
        return header[0] > 0 and self.pitch >= 4 * self.width and size >= self.pixels + self.pitch * self.height

    def row(self, y, x0, x1):
        start = self.pixels + y * self.pitch
        return self.map[start + 4 * x0:start + 4 * x1]

    def black(self):
        return all(self.row(y, 0, self.width).count(0) == 4 * self.width for y in range(0, self.height, 8))

    def save_png(self, path):
        """The screen as it is now, for a person to see what was measured."""
        rows = []
        for y in range(self.height):
            row = self.row(y, 0, self.width)
            rgb = bytearray(3 * self.width)
            rgb[0::3], rgb[1::3], rgb[2::3] = row[2::4], row[1::4], row[0::4]
            rows.append(b'\0' + bytes(rgb))

        def chunk(kind, data):
            return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data))
        with open(path, 'wb') as f:
            f.write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', self.width, self.height, 8, 2, 0, 0, 0))
                    + chunk(b'IDAT', zlib.compress(b''.join(rows), 1)) + chunk(b'IEND', b''))

    def close(self):
        self.map.close()
        self.process.terminate()
        self.process.wait()


class Watcher(threading.Thread):
    """Samples the screen's 4:3 middle: the first lit moment, then the
    changes of three rows while counting is on."""

    def __init__(self, screen):
        super().__init__(daemon=True)
        self.screen = screen
        shown_width = min(screen.width, screen.height * 4 // 3)
        self.x0 = (screen.width - shown_width) // 2
        self.x1 = self.x0 + shown_width
        self.rows = [screen.height // 4, screen.height // 2, 3 * screen.height // 4]
        self.first_lit = None
        self.counting = False
        self.changes = [0, 0, 0]
        self.done = False
        # With av: (time, group of eight rows modulo 4) at every change.
        self.groups = None
        self.group_rows = [screen.height * k // 10 for k in range(1, 10)]

    def group(self):
        """(row >> 3) AND 3 as the screen's greens tell it, or None."""
        votes = [0] * 4
        for y in self.group_rows:
            greens = self.screen.row(y, self.x0, self.x1)[1::4].translate(GREEN_GROUP)
            for k in range(4):
                votes[k] += greens.count(k + 1)
        best = max(range(4), key=lambda k: votes[k])
        return best if votes[best] * 2 > sum(votes) and votes[best] > 64 else None

    def run(self):
        last = [None] * 3
        while not self.done:
            now = time.monotonic()
            for i, y in enumerate(self.rows):
                row = self.screen.row(y, self.x0, self.x1)
                if self.first_lit is None and row.count(0) < len(row) - len(row) // 64:
                    self.first_lit = now
                if last[i] is not None and row != last[i] and self.counting:
                    self.changes[i] += 1
                last[i] = row
            if self.groups is not None and self.first_lit is not None:
                group = self.group()
                if group is not None and (not self.groups or self.groups[-1][1] != group):
                    self.groups.append((now, group))
            time.sleep(0.002)

    def frames(self):
        return statistics.median(self.changes)


# Green bytes to 1 + (row >> 3 AND 3) where the green is not saturated and a
# multiple of 4 (the rest of a blend is dropped), else 0.
GREEN_GROUP = bytes(1 + (g % 16) // 4 if g < 255 and g % 4 == 0 else 0 for g in range(256))


class Sound:
    """A PulseAudio server with a null sink, its monitor recorded."""

    def __init__(self, folder, keep=False):
        self.socket = os.path.join(folder, 'native')
        environment = dict(os.environ, XDG_RUNTIME_DIR=folder, HOME=folder)
        self.server = subprocess.Popen(
            ['pulseaudio', '--daemonize=no', '--exit-idle-time=-1', '-n', '--use-pid-file=no',
             '-L', f'module-null-sink sink_name=null rate={RATE}',
             '-L', f'module-native-protocol-unix auth-anonymous=1 socket={self.socket}'],
            env=environment, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for('pulseaudio', 30, lambda: os.path.exists(self.socket))
        self.address = f'unix:{self.socket}'
        self.recorder = subprocess.Popen(
            ['parec', f'--server={self.address}', '--device=null.monitor', '--raw', '--format=s16le',
             '--channels=2', f'--rate={RATE}', '--latency-msec=5'], stdout=subprocess.PIPE,
            stderr=subprocess.DEVNULL)
        self.first_sound = None
        self.keep = keep
        self.recording = bytearray()
        self.offset = None  # the time of sample 0 of the recording, the earliest any block allows
        self.flowing = threading.Event()
        threading.Thread(target=self.listen, daemon=True).start()
        wait_for('the recording', 30, self.flowing.is_set)

    def listen(self):
        while True:
            block = self.recorder.stdout.read1(4096)
            now = time.monotonic()
            if not block:
                return
            self.flowing.set()
            if self.keep:
                self.recording += block
                start = now - len(self.recording) // 4 / RATE
                self.offset = start if self.offset is None else min(self.offset, start)
            if self.first_sound is None and block.count(0) != len(block):
                # The first sample that is not silence, back from the end of
                # the block it came in.
                first = next(i for i, b in enumerate(block) if b) // 4
                self.first_sound = now - (len(block) // 4 - first) / RATE

    def close(self):
        self.recorder.terminate()
        self.server.terminate()
        self.recorder.wait()
        self.server.wait()


# Each group of rows is looked for in the recording by the frames that
# begin it, around where the one before was found.
SOUND_WINDOW = 256
SOUND_SEARCH = RATE


class Song:
    """The song as the demo mixes it, rendered with the same libopenmpt: its
    samples, and the frame at which every group of eight rows starts."""

    SLICE = 64  # frames per read, as the demo mixes

    def __init__(self, path, seconds):
        lib = ctypes.CDLL('libopenmpt.so.0')
        lib.openmpt_module_create_from_memory2.restype = ctypes.c_void_p
        lib.openmpt_module_create_from_memory2.argtypes = [ctypes.c_char_p, ctypes.c_size_t] + [ctypes.c_void_p] * 7
        for name in ('openmpt_module_get_current_order', 'openmpt_module_get_current_row'):
            getattr(lib, name).argtypes = [ctypes.c_void_p]
        lib.openmpt_module_read_interleaved_stereo.restype = ctypes.c_size_t
        lib.openmpt_module_read_interleaved_stereo.argtypes = [ctypes.c_void_p, ctypes.c_int32, ctypes.c_size_t,
                                                               ctypes.c_void_p]
        lib.openmpt_module_ctl_set_integer.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int64]
        lib.openmpt_module_set_render_param.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int32]
        lib.openmpt_module_set_repeat_count.argtypes = [ctypes.c_void_p, ctypes.c_int32]
        lib.openmpt_module_destroy.argtypes = [ctypes.c_void_p]
        with open(path, 'rb') as f:
            data = f.read()
        silent = ctypes.cast(lib.openmpt_log_func_silent, ctypes.c_void_p)
        ignore = ctypes.cast(lib.openmpt_error_func_ignore, ctypes.c_void_p)
        module = lib.openmpt_module_create_from_memory2(data, len(data), silent, None, ignore, None, None, None, None)
        if not module:
            raise SystemExit(f'measure: {path} is not a module libopenmpt reads')
        lib.openmpt_module_set_repeat_count(module, -1)
        lib.openmpt_module_ctl_set_integer(module, b'dither', 0)
        lib.openmpt_module_set_render_param(module, 2, 50)  # stereo separation, as the demo sets it
        frames = int(seconds * RATE) // self.SLICE * self.SLICE
        samples = (ctypes.c_int16 * (2 * frames))()
        self.groups = []  # (frame, (row >> 3) AND 3) where a group of eight rows starts
        last = None
        for frame in range(0, frames, self.SLICE):
            position = (lib.openmpt_module_get_current_order(module), lib.openmpt_module_get_current_row(module))
            if position != last and position[1] % 8 == 0:
                self.groups.append((frame, position[1] >> 3 & 3))
            last = position
            lib.openmpt_module_read_interleaved_stereo(module, RATE, self.SLICE,
                                                       ctypes.byref(samples, 4 * frame))
        lib.openmpt_module_destroy(module)
        self.pcm = bytes(samples)


def picture_against_sound(song, sound, groups, start, end):
    """The screen's groups of rows against the same groups heard: (mean,
    standard deviation) in milliseconds and how many were matched.

    Where each group starts in the recording is found by its sound, not
    counted from the song's start: a sound server that ran dry meanwhile
    (a busy machine) played silence in between, and the demo, told so by
    the server, followed the sound."""
    recording = bytes(sound.recording)
    heard = []
    expected = None  # how far the recording is ahead of the song, in frames
    for frame, group in song.groups:
        window = song.pcm[4 * frame:4 * (frame + SOUND_WINDOW)]
        if len(window) < 4 * SOUND_WINDOW or window.count(0) > len(window) // 2:
            continue
        if expected is None:
            found = recording.find(window)
        else:
            low = max(0, 4 * (frame + expected - SOUND_SEARCH))
            found = recording.find(window, low, low + 4 * (2 * SOUND_SEARCH + SOUND_WINDOW))
        if found < 0 or found % 4:
            continue
        expected = found // 4 - frame
        heard.append((sound.offset + found / 4 / RATE, group))
    if not heard:
        raise SystemExit('measure: the song was not found in the recording')
    # A group on the screen is the same group heard nearest to it, within
    # half the time from one start of a group to its next (of four groups).
    returns = [b[0] - a[0] for k, a in enumerate(song.groups)
               for b in song.groups[k + 1:k + 2 + 4] if b[1] == a[1]][:1000]
    match_seconds = min(returns) / RATE / 2 if returns else 0.45
    offsets = []
    for shown, group in groups:
        if not start <= shown <= end:
            continue
        near = [shown - t for t, g in heard if g == group and abs(shown - t) < match_seconds]
        if near:
            offsets.append(min(near, key=abs) * 1000)
    if len(offsets) < 2:
        raise SystemExit('measure: too few groups of rows were seen to compare')
    return statistics.mean(offsets), statistics.stdev(offsets), len(offsets)


def desktop_run(kind, program, width, height, seconds, settings, shot, av=False):
    folder = tempfile.mkdtemp(prefix='tunnel-measure-')
    screen = sound = demo = None
    try:
        screen = Screen(width, height, folder)
        sound = Sound(folder, keep=av)
        environment = dict(os.environ, DISPLAY=screen.display, PULSE_SERVER=sound.address, **settings)
        environment.pop('WAYLAND_DISPLAY', None)
        if kind == 'wine':
            prefix = os.path.join(folder, 'prefix')
            environment.update(WINEPREFIX=prefix, WINEDEBUG='-all', WINEDLLOVERRIDES='mscoree,mshtml=')
            # Made without the screen, so that nothing of Wine's own shows on it.
            quiet = {k: v for k, v in environment.items() if k != 'DISPLAY'}
            subprocess.run(['wineboot', '--init'], env=quiet, check=True,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            subprocess.run(['wineserver', '--wait'], env=quiet, check=True)
            command = ['wine', program]
        else:
            command = [program]
        wait_for('a black screen', 30, screen.black)
        watcher = Watcher(screen)
        if av:
            watcher.groups = []
        watcher.start()
        start = time.monotonic()
        demo = subprocess.Popen(command, cwd=os.path.dirname(program), env=environment,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        if kind == 'wine':
            name = os.path.basename(program)
            pids = lambda: [pid for pid, _, command in processes() if name in command and 'start.exe' not in command]
        else:
            pids = lambda: [demo.pid]
        time.sleep(max(0.0, start + MEASURE_FROM - time.monotonic()))
        watcher.counting = True
        cpu_from, from_time = cpu_seconds(pids()), time.monotonic()
        time.sleep(max(0.0, start + seconds - time.monotonic()))
        cpu_to, to_time = cpu_seconds(pids()), time.monotonic()
        watcher.counting = False
        if shot:
            screen.save_png(shot)
        watcher.done = True
        if demo.poll() is not None:
            raise SystemExit(f'measure: the demo ended early: {demo.stderr.read().decode(errors="replace")}')
        span = to_time - from_time
        result = {
            'cpu': (cpu_to - cpu_from) / span,
            'fps': watcher.frames() / span,
            'picture': watcher.first_lit - start if watcher.first_lit else None,
            'sound': sound.first_sound - start if sound.first_sound else None,
        }
        if av:
            song = Song(os.path.join(os.path.dirname(program), 'TRALLOX.MOD'), seconds + 5)
            result['av'] = picture_against_sound(song, sound, list(watcher.groups), from_time, to_time)
        return result
    finally:
        if demo and demo.poll() is None:
            demo.send_signal(signal.SIGTERM)
            try:
                demo.wait(10)
            except subprocess.TimeoutExpired:
                demo.kill()
        if kind == 'wine' and demo:
            subprocess.run(['wineserver', '--kill'], env=environment)
        if sound:
            sound.close()
        if screen:
            screen.close()
        shutil.rmtree(folder, ignore_errors=True)


PHONE = (390, 844, 3)  # CSS pixels, device pixels to one


class Browser:
    """Chromium through chromedriver's WebDriver protocol: headless, or on
    the X display and with the sound server that `environment` names, its
    window covering the screen and its colours left as the page drew them;
    with `phone` ('upright' or 'on-its-side'), its emulation of a phone."""

    def __init__(self, width, height, folder, phone=None, environment=None):
        probe = socket.socket()
        probe.bind(('127.0.0.1', 0))
        port = probe.getsockname()[1]
        probe.close()
        self.url = f'http://127.0.0.1:{port}'
        self.driver = subprocess.Popen(['chromedriver', f'--port={port}'], env=environment,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for('chromedriver', 30, self.ready)
        arguments = ['--no-sandbox', '--disable-gpu', '--no-first-run',
                     '--disable-background-networking', '--disable-component-update', '--disable-sync',
                     '--autoplay-policy=no-user-gesture-required', f'--user-data-dir={folder}/profile']
        options = {'binary': os.environ.get('TUNNEL_CHROMIUM', '/usr/bin/chromium')}
        if phone:
            options['mobileEmulation'] = {'deviceMetrics': {'width': PHONE[0], 'height': PHONE[1],
                                                            'pixelRatio': PHONE[2], 'touch': True, 'mobile': True}}
        else:
            arguments.append(f'--window-size={width},{height}')
        if environment is None:
            arguments.append('--headless')
            if not phone:
                arguments.append(f'--screen-info={{{width}x{height}}}')
        else:
            arguments += ['--window-position=0,0', '--force-color-profile=srgb']
        options['args'] = arguments
        created = self.call('POST', '/session', {'capabilities': {'alwaysMatch': {
            'browserName': 'chrome', 'goog:chromeOptions': options}}})
        self.session = created['sessionId']
        self.command('POST', '/timeouts', {'script': 120000})

    def hold(self, phone):
        """The phone upright or on its side, once a page is loaded:
        chromedriver sets its own emulation again for each page."""
        upright = phone == 'upright'
        self.devtools('Emulation.setDeviceMetricsOverride', {
            'width': PHONE[0] if upright else PHONE[1], 'height': PHONE[1] if upright else PHONE[0],
            'deviceScaleFactor': PHONE[2], 'mobile': True,
            'screenOrientation': {'type': 'portraitPrimary', 'angle': 0} if upright
            else {'type': 'landscapePrimary', 'angle': 90}})

    def ready(self):
        try:
            return self.call('GET', '/status')['ready']
        except OSError:
            return False

    def call(self, method, where, body=None):
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request(self.url + where, data=data, method=method,
                                         headers={'Content-Type': 'application/json'})
        with urllib.request.urlopen(request) as response:
            return json.load(response)['value']

    def command(self, method, where, body=None):
        return self.call(method, f'/session/{self.session}{where}', body)

    def devtools(self, command, parameters):
        return self.command('POST', '/goog/cdp/execute', {'cmd': command, 'params': parameters})

    def run(self, script, *args):
        return self.command('POST', '/execute/sync', {'script': script, 'args': list(args)})

    def run_async(self, script, *args):
        return self.command('POST', '/execute/async', {'script': script, 'args': list(args)})

    def close(self):
        try:
            self.command('DELETE', '')
        except OSError:
            pass
        self.driver.terminate()
        self.driver.wait()


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


def web_run(dist, width, height, seconds, settings, phone=None, slowdown=1, av=False):
    """With av, Chromium shows the page on an Xvfb of the tool's own and
    plays to its PulseAudio server, watched and recorded as the desktop
    programs are: headless Chromium sends no sound to any server."""
    folder = tempfile.mkdtemp(prefix='tunnel-measure-')
    server = http.server.ThreadingHTTPServer(('127.0.0.1', 0),
                                             functools.partial(QuietHandler, directory=dist))
    threading.Thread(target=server.serve_forever, daemon=True).start()
    browser = screen = sound = watcher = None
    try:
        environment = None
        if av:
            screen = Screen(width, height, folder)
            sound = Sound(folder, keep=True)
            # A sound server's latency (PULSE_LATENCY_MSEC) goes to Chromium's libpulse.
            environment = dict(os.environ, DISPLAY=screen.display, PULSE_SERVER=sound.address,
                               **{k: v for k, v in settings.items() if k != 'present'})
            environment.pop('WAYLAND_DISPLAY', None)
        browser = Browser(width, height, folder, phone, environment)
        if slowdown != 1:
            browser.devtools('Emulation.setCPUThrottlingRate', {'rate': slowdown})
        presenter = settings.get('present')
        query = f'?present={presenter}' if presenter else ''
        browser.command('POST', '/url', {'url': f'http://127.0.0.1:{server.server_address[1]}/{query}'})
        wait_for('the page to be ready', 60, lambda: browser.run('return window.tunnel && window.tunnel.state') == 'ready')
        if phone:
            browser.hold(phone)
        if av:
            watcher = Watcher(screen)
            watcher.groups = []
            watcher.first_lit = time.monotonic()  # the page is lit before the show starts
            watcher.start()
        start = time.monotonic()
        first_frame = browser.run_async('''
            const done = arguments[arguments.length - 1];
            const started = performance.now();
            document.getElementById('start').click();
            const look = () => window.tunnel.frames > 0 ? done(performance.now() - started) : requestAnimationFrame(look);
            look();''')
        time.sleep(max(0.0, start + MEASURE_FROM - time.monotonic()))
        pids = descendants(browser.driver.pid)
        cpu_from, from_time = cpu_seconds(pids), time.monotonic()
        counts = 'return { frames: window.tunnel.frames, shown: window.tunnel.shown() }'
        counts_from = browser.run(counts)
        time.sleep(max(0.0, start + seconds - time.monotonic()))
        cpu_to, to_time = cpu_seconds(pids), time.monotonic()
        counts_to = browser.run(counts)
        state = browser.run('''const t = window.tunnel, canvas = document.getElementById('screen');
            return { state: t.state, presenter: t.presenter, times: t.frameTimes.slice(),
                     canvas: canvas.width + 'x' + canvas.height };''')
        if state['state'] != 'playing':
            raise SystemExit(f'measure: the show is {state["state"]}, not playing')
        span = to_time - from_time
        frames = counts_to['frames'] - counts_from['frames']
        times = sorted(state['times'][-frames:])
        result = {
            'cpu': (cpu_to - cpu_from) / span,
            'fps': (counts_to['shown'] - counts_from['shown']) / span,
            'picture': first_frame / 1000,
            'sound': None,
            'frame_ms': statistics.median(times),
            'frame_p90_ms': times[len(times) * 9 // 10],
            'canvas': state['canvas'],
            'presenter': state['presenter'],
        }
        if av:
            watcher.done = True
            song = Song(os.path.join(dist, 'TRALLOX.MOD'), seconds + 5)
            result['av'] = picture_against_sound(song, sound, list(watcher.groups), from_time, to_time)
        return result
    finally:
        if watcher:
            watcher.done = True
        if browser:
            browser.close()
        server.shutdown()
        if sound:
            sound.close()
        if screen:
            screen.close()
        shutil.rmtree(folder, ignore_errors=True)


def describe(result):
    def seconds(value):
        return 'none' if value is None else f'{value:.3f} s'
    line = (f'{result["cpu"]:.3f} s CPU per s of play, {result["fps"]:.1f} frames/s, '
            f'first picture {seconds(result["picture"])}')
    if 'frame_ms' in result:
        line += (f' (from the click), frame time in the program {result["frame_ms"]:.2f} ms '
                 f'(p90 {result["frame_p90_ms"]:.2f}), drawn by {result["presenter"]} on a canvas of {result["canvas"]}')
    else:
        line += f', first sound {seconds(result["sound"])}'
    if 'av' in result:
        mean, deviation, count = result['av']
        line += f'\n    a/v: {mean:.1f} ms ± {deviation:.1f} over {count} rows'
    return line


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    parser.add_argument('kind', choices=['linux', 'wine', 'web'])
    parser.add_argument('settings', nargs='*', metavar='NAME=VALUE', help='environment for the demo')
    parser.add_argument('--program', help='the demo: build/tunnel or build-win32/tunnel.exe')
    parser.add_argument('--dist', default=os.path.join(SOURCE, 'build-web', 'dist'), help="the page's folder")
    parser.add_argument('--size', default='1920x1080', help='the screen, WIDTHxHEIGHT')
    parser.add_argument('--seconds', type=float, help='how long each run lasts: 12, or 100 with --av')
    parser.add_argument('--runs', type=int, help='3, or 1 with --av')
    parser.add_argument('--av', action='store_true', help='the picture against the sound, row by row')
    parser.add_argument('--shot', help="a desktop run's screen at its end, as a PNG file")
    parser.add_argument('--phone', choices=['upright', 'on-its-side'], help='the page on an emulated phone')
    parser.add_argument('--slowdown', type=float, default=1, help="the page's processor this many times slower")
    parser.add_argument('--least-fps', type=float, help='the median frames per second the runs must reach')
    parser.add_argument('--most-frame-ms', type=float,
                        help="the median time per frame in the page's program the runs must stay within")
    options = parser.parse_intermixed_args()
    width, height = (int(n) for n in options.size.split('x'))
    settings = dict(setting.split('=', 1) for setting in options.settings)
    if options.seconds is None:
        options.seconds = 100.0 if options.av else 12.0
    if options.runs is None:
        options.runs = 1 if options.av else 3
    if options.seconds <= MEASURE_FROM + 1:
        parser.error(f'--seconds must be over {MEASURE_FROM + 1}')

    default_program = {'linux': 'build/tunnel', 'wine': 'build-win32/tunnel.exe'}.get(options.kind)
    program = os.path.abspath(options.program or os.path.join(SOURCE, default_program or ''))
    if options.kind != 'web' and (options.phone or options.slowdown != 1 or options.most_frame_ms is not None):
        parser.error('--phone, --slowdown and --most-frame-ms are for the page')
    size = f'phone {options.phone}' if options.phone else options.size
    title = (f'{options.kind} {size}' + (f' slowed {options.slowdown:g}x' if options.slowdown != 1 else '')
             + ''.join(f' {k}={v}' for k, v in settings.items()))
    print(f'{title}: load average {os.getloadavg()[0]:.2f} at the start', flush=True)
    results = []
    for run in range(options.runs):
        if options.kind == 'web':
            result = web_run(os.path.abspath(options.dist), width, height, options.seconds, settings,
                             options.phone, options.slowdown, options.av)
        else:
            result = desktop_run(options.kind, program, width, height, options.seconds, settings, options.shot,
                                 options.av)
        results.append(result)
        print(f'  run {run + 1}: {describe(result)}', flush=True)
    median = {key: statistics.median(r[key] for r in results)
              if all(isinstance(r[key], (int, float)) for r in results) else results[0][key]
              for key in results[0]}
    if 'av' in median:
        median['av'] = min((r['av'] for r in results), key=lambda av: abs(av[0] - statistics.median(
            r['av'][0] for r in results)))
    print(f'{title}: median of {len(results)}: {describe(median)}; load average {os.getloadavg()[0]:.2f} at the end')
    misses = []
    if options.least_fps is not None and median['fps'] < options.least_fps:
        misses.append(f'{median["fps"]:.1f} frames/s, below {options.least_fps:g}')
    if options.most_frame_ms is not None and median['frame_ms'] > options.most_frame_ms:
        misses.append(f'{median["frame_ms"]:.2f} ms a frame in the program, over {options.most_frame_ms:g}')
    if misses:
        print(f'{title}: misses: {"; ".join(misses)}')
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main())
