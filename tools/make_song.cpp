// Writes the demo's song, "TRALLOX.MOD": a 4-channel ProTracker module
// ("M.K.") whose samples are synthesised here, so that the file can be made
// again byte for byte from this source.
//
//   make_song FILE               the song (22 orders, about 2:42, A minor, 130 BPM)
//   make_song --test FILE        a 12-order module that passes order 10 and
//                                wraps to order 0 every 2.4 seconds
//   make_song --loop-test FILE   a 6-order module that loops every 1.2
//                                seconds and never reaches order 10
//   make_song --logo-test FILE   a 40-order module that passes order 14 (the
//                                logo's) for 5 seconds and wraps every 8
//
// Every sample is computed with plain IEEE double arithmetic (our own sine
// and exponential, no library transcendental functions) and a fixed noise
// generator, so the bytes do not depend on the C library.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// ---------------------------------------------------------------------------
// Arithmetic that is the same on every machine

constexpr double PI = 3.14159265358979323846;
constexpr double TWO_PI = 2.0 * PI;

// The Amiga's Paula clock (PAL) over two: a sample played with period p
// runs at AMIGA_CLOCK / p samples per second.
constexpr double AMIGA_CLOCK = 3546895.0;

double synth_sin(double x)
{
    double turns = std::floor(x / TWO_PI + 0.5);
    double r = x - turns * TWO_PI;
    double r2 = r * r;
    double term = r;
    double sum = r;
    for (int n = 1; n <= 12; ++n) {
        term = -term * r2 / static_cast<double>((2 * n) * (2 * n + 1));
        sum += term;
    }
    return sum;
}

double synth_exp(double x)
{
    int halvings = 0;
    while (std::fabs(x) > 0.5) {
        x *= 0.5;
        ++halvings;
    }
    double term = 1.0;
    double sum = 1.0;
    for (int n = 1; n <= 14; ++n) {
        term = term * x / static_cast<double>(n);
        sum += term;
    }
    for (int i = 0; i < halvings; ++i)
        sum *= sum;
    return sum;
}

// Soft saturation that keeps small signals linear.
double soft_clip(double x)
{
    return x / std::sqrt(1.0 + x * x);
}

struct Noise {
    uint32_t state;

    // White noise in [-1, 1).
    double next()
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return static_cast<double>(state) / 2147483648.0 - 1.0;
    }
};

// ---------------------------------------------------------------------------
// Samples

struct Sample {
    const char* name;
    std::vector<int8_t> data;  // even length
    int32_t loop_start;        // in bytes, even; loop_length 0 = one-shot
    int32_t loop_length;
    uint8_t volume;            // 0..64
};

// Periods of the three ProTracker octaves, finetune 0; note index 0 is C-1.
constexpr std::array<uint16_t, 36> PERIODS = {
    856, 808, 762, 720, 678, 640, 604, 570, 538, 508, 480, 453,
    428, 404, 381, 360, 339, 320, 302, 285, 269, 254, 240, 226,
    214, 202, 190, 180, 170, 160, 151, 143, 135, 127, 120, 113,
};
constexpr int32_t NOTE_C3 = 24;
constexpr int32_t NOTE_A3 = 33;

double note_rate(int32_t note)
{
    return AMIGA_CLOCK / static_cast<double>(PERIODS[static_cast<size_t>(note)]);
}

// Scales a rendered signal so that its peak is `peak` of full scale and
// rounds it to signed 8 bits. The length is made even.
std::vector<int8_t> to_pcm8(std::vector<double> signal, double peak)
{
    if (signal.size() % 2 != 0)
        signal.push_back(0.0);
    double max = 0.0;
    for (double v : signal)
        max = std::fmax(max, std::fabs(v));
    double gain = max > 0.0 ? peak * 127.0 / max : 0.0;
    std::vector<int8_t> pcm(signal.size());
    for (size_t i = 0; i < signal.size(); ++i) {
        double v = std::floor(signal[i] * gain + 0.5);
        pcm[i] = static_cast<int8_t>(std::fmax(-128.0, std::fmin(127.0, v)));
    }
    return pcm;
}

// A short linear fade at the end of a one-shot, so that it stops without a click.
void fade_tail(std::vector<double>& signal, double rate, double seconds)
{
    size_t n = static_cast<size_t>(rate * seconds);
    for (size_t i = 0; i < n && i < signal.size(); ++i)
        signal[signal.size() - 1 - i] *= static_cast<double>(i) / static_cast<double>(n);
}

// One-shots begin with a silent word: ProTracker repeats the first word of
// a sample without a loop once the sample has ended.
Sample one_shot(const char* name, std::vector<double> signal, double peak, uint8_t volume)
{
    Sample s{name, to_pcm8(std::move(signal), peak), 0, 0, volume};
    s.data[0] = 0;
    s.data[1] = 0;
    return s;
}

Sample make_kick()
{
    double rate = note_rate(NOTE_C3);
    Noise noise{0x1234567u};
    std::vector<double> out(static_cast<size_t>(rate * 0.32));
    double phase = 0.0;
    for (size_t i = 0; i < out.size(); ++i) {
        double t = static_cast<double>(i) / rate;
        double freq = 46.0 + 140.0 * synth_exp(-t / 0.03);
        phase += TWO_PI * freq / rate;
        double body = 1.8 * synth_exp(-t / 0.17) * synth_sin(phase);
        double click = 0.5 * synth_exp(-t / 0.0015) * noise.next();
        out[i] = soft_clip(body + click);
    }
    fade_tail(out, rate, 0.01);
    return one_shot("kick", std::move(out), 1.0, 64);
}

Sample make_snare()
{
    double rate = note_rate(NOTE_A3);
    Noise noise{0x2468ACEu};
    std::vector<double> out(static_cast<size_t>(rate * 0.26));
    double previous = 0.0;
    for (size_t i = 0; i < out.size(); ++i) {
        double t = static_cast<double>(i) / rate;
        double white = noise.next();
        double bright = white - 0.6 * previous;  // tilts the noise towards the top
        previous = white;
        double tone = 0.7 * synth_exp(-t / 0.035) * synth_sin(TWO_PI * 185.0 * t)
            + 0.35 * synth_exp(-t / 0.025) * synth_sin(TWO_PI * 330.0 * t);
        double rattle = 0.75 * synth_exp(-t / 0.07) * bright;
        out[i] = soft_clip(1.3 * (tone + rattle));
    }
    fade_tail(out, rate, 0.01);
    return one_shot("snare", std::move(out), 1.0, 58);
}

// Metallic noise: white noise differentiated twice, decaying with `tau`.
std::vector<double> cymbal(double rate, double seconds, double tau, uint32_t seed)
{
    Noise noise{seed};
    std::vector<double> out(static_cast<size_t>(rate * seconds));
    double x1 = 0.0;
    double x2 = 0.0;
    for (size_t i = 0; i < out.size(); ++i) {
        double t = static_cast<double>(i) / rate;
        double x = noise.next();
        double high = x - 2.0 * x1 + x2;
        x2 = x1;
        x1 = x;
        out[i] = 0.25 * high * synth_exp(-t / tau);
    }
    fade_tail(out, rate, 0.01);
    return out;
}

Sample make_hat()
{
    return one_shot("closed hat", cymbal(note_rate(NOTE_A3), 0.07, 0.015, 0x3C6EF35u), 1.0, 34);
}

Sample make_open_hat()
{
    return one_shot("open hat", cymbal(note_rate(NOTE_A3), 0.30, 0.09, 0x5A5A5A5u), 1.0, 30);
}

Sample make_crash()
{
    std::vector<double> out = cymbal(note_rate(NOTE_A3), 1.40, 0.45, 0x7F4A7C1u);
    // A softer, darker body under the hiss.
    Noise noise{0x1F1F1F1u};
    double low = 0.0;
    double rate = note_rate(NOTE_A3);
    for (size_t i = 0; i < out.size(); ++i) {
        double t = static_cast<double>(i) / rate;
        low += 0.2 * (noise.next() - low);
        out[i] += 0.3 * low * synth_exp(-t / 0.35);
    }
    return one_shot("crash", std::move(out), 1.0, 44);
}

// Melodic samples hold a C at `pitch` Hz, recorded at the rate of note C-3,
// so a note in the pattern sounds `pitch` Hz when it is C-3. A looped sample
// repeats a whole number of cycles whose length is an even number of bytes.
constexpr double C4 = 261.6255653005986;
constexpr double C5 = 2.0 * C4;

struct Loop {
    int32_t length;  // bytes
    int32_t cycles;
};

// The shortest loop of up to 64 cycles that lands within 0.02 of an even
// sample count, and the cycle count it holds.
Loop find_loop(double pitch)
{
    double samples_per_cycle = note_rate(NOTE_C3) / pitch;
    for (int32_t cycles = 1; cycles <= 64; ++cycles) {
        double length = samples_per_cycle * cycles;
        double even = 2.0 * std::floor(length / 2.0 + 0.5);
        if (std::fabs(length - even) < 0.02)
            return {static_cast<int32_t>(even), cycles};
    }
    return {static_cast<int32_t>(2.0 * std::floor(samples_per_cycle / 2.0 + 0.5)), 1};
}

// Band-limited harmonic amplitudes of a mellow-to-bright analogue waveform:
// a saw (all harmonics) mixed with a square (odd ones), under a low-pass of
// `cutoff` harmonics.
double analogue_harmonic(int32_t h, double square_mix, double cutoff)
{
    double saw = 1.0 / h;
    double square = (h % 2 == 1) ? 1.0 / h : 0.0;
    double shape = (1.0 - square_mix) * saw + square_mix * square;
    double ratio = h / cutoff;
    return shape / std::sqrt(1.0 + ratio * ratio * ratio * ratio);
}

// An attack of `attack_loops` loop lengths whose cutoff falls from `bright`
// to `dark` harmonics, then a loop at `dark`. Continuous into the loop and
// across its wrap.
Sample make_analogue(const char* name, double pitch, double square_mix, double bright, double dark,
                     int32_t attack_loops, uint8_t volume)
{
    double rate = note_rate(NOTE_C3);
    Loop loop = find_loop(pitch);
    double step = TWO_PI * loop.cycles / loop.length;  // phase per sample
    int32_t harmonics = static_cast<int32_t>(std::floor(rate / 2.0 / (step * rate / TWO_PI)));
    int32_t attack = loop.length * attack_loops;
    std::vector<double> out(static_cast<size_t>(attack + loop.length));
    for (size_t i = 0; i < out.size(); ++i) {
        double progress = std::fmin(1.0, static_cast<double>(i) / attack);
        double fall = (1.0 - progress) * (1.0 - progress) * (1.0 - progress);
        double cutoff = dark + (bright - dark) * fall;
        double phase = step * static_cast<double>(i % static_cast<size_t>(loop.length));
        double v = 0.0;
        for (int32_t h = 1; h <= harmonics; ++h)
            v += analogue_harmonic(h, square_mix, cutoff) * synth_sin(h * phase);
        out[i] = v;
    }
    return Sample{name, to_pcm8(std::move(out), 0.97), attack, loop.length, volume};
}

// Three detuned saws, each a whole number of cycles in one long loop, so the
// chorus never jumps at the loop's wrap.
Sample make_pad()
{
    double rate = note_rate(NOTE_C3);
    Loop base = find_loop(C4);
    int32_t length = base.length * 8;
    int32_t cycles = base.cycles * 8;
    std::array<int32_t, 3> voices = {cycles - 1, cycles, cycles + 1};
    int32_t harmonics = static_cast<int32_t>(std::floor(rate / 2.0 / (rate * (cycles + 1) / length)));
    std::vector<double> out(static_cast<size_t>(length));
    for (size_t i = 0; i < out.size(); ++i) {
        double v = 0.0;
        for (int32_t voice : voices) {
            double phase = TWO_PI * voice * static_cast<double>(i) / length;
            for (int32_t h = 1; h <= harmonics; ++h) {
                double ratio = h / 9.0;
                v += synth_sin(h * phase) / (h * (1.0 + ratio * ratio));
            }
        }
        out[i] = v;
    }
    return Sample{"pad", to_pcm8(std::move(out), 0.97), 0, length, 40};
}

// A bell-like pluck: two-operator FM whose brightness and level decay.
Sample make_pluck()
{
    double rate = note_rate(NOTE_C3);
    std::vector<double> out(static_cast<size_t>(rate * 0.8));
    for (size_t i = 0; i < out.size(); ++i) {
        double t = static_cast<double>(i) / rate;
        double phase = TWO_PI * C5 * t;
        double index = 2.2 * synth_exp(-t / 0.07);
        out[i] = synth_exp(-t / 0.28) * synth_sin(phase + index * synth_sin(2.0 * phase));
    }
    fade_tail(out, rate, 0.02);
    return one_shot("pluck", std::move(out), 0.97, 44);
}

// Sample numbers in the module (1-based, in the order they are stored).
enum SampleId : int32_t {
    KICK = 1, SNARE, HAT, OPEN_HAT, CRASH, BASS, PAD, LEAD, PLUCK
};

std::vector<Sample> make_samples()
{
    std::vector<Sample> samples;
    samples.push_back(make_kick());
    samples.push_back(make_snare());
    samples.push_back(make_hat());
    samples.push_back(make_open_hat());
    samples.push_back(make_crash());
    samples.push_back(make_analogue("bass", C4, 0.35, 20.0, 5.0, 2, 50));
    samples.push_back(make_pad());
    samples.push_back(make_analogue("lead", C5, 0.6, 12.0, 6.0, 3, 46));
    samples.push_back(make_pluck());
    return samples;
}

// ---------------------------------------------------------------------------
// Patterns

constexpr int32_t ROWS = 64;
constexpr int32_t CHANNELS = 4;

// Channel roles; the Amiga pans channels 0 and 3 left, 1 and 2 right.
constexpr int32_t CH_DRUMS = 0;
constexpr int32_t CH_BASS = 1;
constexpr int32_t CH_CHORDS = 2;
constexpr int32_t CH_LEAD = 3;

enum Effect : uint8_t {
    FX_ARPEGGIO = 0x0,
    FX_PORTA_UP = 0x1,
    FX_TONE_PORTA = 0x3,
    FX_VIBRATO = 0x4,
    FX_VOLUME = 0xC,
    FX_BREAK = 0xD,
    FX_EXTENDED = 0xE,
    FX_SPEED = 0xF,
};
constexpr uint8_t EXT_RETRIGGER = 0x90;

struct Cell {
    int32_t sample = 0;
    int32_t note = -1;  // index into PERIODS, or -1 for none
    uint8_t effect = 0;
    uint8_t param = 0;
};

struct Pattern {
    std::array<Cell, ROWS * CHANNELS> cells{};

    Cell& at(int32_t row, int32_t channel) { return cells[static_cast<size_t>(row * CHANNELS + channel)]; }
};

// Pitches are written as MIDI numbers (60 = middle C). Bass and pad hold C4
// and the lead and pluck C5 at note C-3, so each maps to the pattern's notes
// with its own offset.
int32_t sample_offset(int32_t sample)
{
    return (sample == LEAD || sample == PLUCK) ? 48 : 36;
}

void play(Pattern& p, int32_t row, int32_t channel, int32_t sample, int32_t midi, uint8_t effect = 0,
          uint8_t param = 0)
{
    int32_t note = midi - sample_offset(sample);
    // An arpeggio must stay inside the period table too: players differ past its end.
    int32_t top = note + (effect == FX_ARPEGGIO ? std::max(param >> 4, param & 15) : 0);
    if (note < 0 || top >= static_cast<int32_t>(PERIODS.size())) {
        std::fprintf(stderr, "make_song: pitch %d out of range for sample %d\n", midi, sample);
        std::exit(2);
    }
    p.at(row, channel) = Cell{sample, note, effect, param};
}

void hit(Pattern& p, int32_t row, int32_t sample, uint8_t volume)
{
    int32_t note = (sample == KICK) ? NOTE_C3 : NOTE_A3;
    p.at(row, CH_DRUMS) = Cell{sample, note, FX_VOLUME, volume};
}

void effect(Pattern& p, int32_t row, int32_t channel, uint8_t effect, uint8_t param)
{
    Cell& c = p.at(row, channel);
    c.effect = effect;
    c.param = param;
}

// ---------------------------------------------------------------------------
// Harmony

struct Chord {
    int32_t root;  // MIDI, the pad's register (C3 to B3)
    bool minor;
};

constexpr Chord AM{57, true};
constexpr Chord F{53, false};
constexpr Chord C{48, false};
constexpr Chord G{55, false};
constexpr Chord E{52, false};

using Progression = std::array<Chord, 4>;  // one chord a bar, 16 rows each
constexpr Progression VERSE = {AM, F, C, G};
constexpr Progression TURN = {AM, F, G, E};

int32_t third(const Chord& c)
{
    return c.minor ? 3 : 4;
}

uint8_t arpeggio(const Chord& c)
{
    return static_cast<uint8_t>(third(c) << 4 | 7);
}

// ---------------------------------------------------------------------------
// Parts of the arrangement, each filling one channel of a pattern

enum class Drums { NONE, HATS, FOUR, BACKBEAT, BREAKBEAT, BUILD, ROLL };
enum class Bass { NONE, LONG, OFFBEAT, ROLLING };
enum class Chords { PAD, CHIP, STABS, DROP, RISER };
enum class Lead { PLUCK_ARP, HOOK, HOOK_LOUD, HOOK_PLUCK, HOOK_SLIDE, TEASER, CLIMB };

void write_drums(Pattern& p, Drums style)
{
    for (int32_t bar = 0; bar < 4; ++bar) {
        int32_t r = bar * 16;
        bool last = bar == 3;
        switch (style) {
        case Drums::NONE:
            break;
        case Drums::HATS:
            for (int32_t beat = 0; beat < 4; ++beat)
                hit(p, r + beat * 4 + 2, HAT, 0x1C);
            if (last)
                hit(p, r + 14, OPEN_HAT, 0x1C);
            break;
        case Drums::FOUR:
            for (int32_t beat = 0; beat < 4; ++beat) {
                hit(p, r + beat * 4, KICK, 0x40);
                hit(p, r + beat * 4 + 2, HAT, 0x22);
            }
            if (last)
                hit(p, r + 14, OPEN_HAT, 0x22);
            break;
        case Drums::BACKBEAT:
            for (int32_t beat = 0; beat < 4; ++beat) {
                hit(p, r + beat * 4, beat % 2 == 0 ? KICK : SNARE, beat % 2 == 0 ? 0x40 : 0x34);
                hit(p, r + beat * 4 + 2, HAT, 0x22);
            }
            if (last) {
                hit(p, r + 14, SNARE, 0x28);
                hit(p, r + 15, SNARE, 0x30);
            }
            break;
        case Drums::BREAKBEAT:
            // K . H . S . H K . K H . S . H .   (a fill of snares in the last bar)
            hit(p, r + 0, KICK, 0x40);
            hit(p, r + 2, HAT, 0x24);
            hit(p, r + 4, SNARE, 0x3C);
            hit(p, r + 6, HAT, 0x20);
            hit(p, r + 7, KICK, 0x38);
            hit(p, r + 9, KICK, 0x40);
            hit(p, r + 10, HAT, 0x24);
            hit(p, r + 12, SNARE, 0x3C);
            hit(p, r + 14, last ? SNARE : OPEN_HAT, last ? 0x30 : 0x20);
            if (last) {
                hit(p, r + 13, SNARE, 0x28);
                hit(p, r + 15, SNARE, 0x38);
            }
            break;
        case Drums::BUILD:
            for (int32_t beat = 0; beat < 4; ++beat) {
                hit(p, r + beat * 4, KICK, 0x40);
                hit(p, r + beat * 4 + 2, bar >= 2 ? SNARE : HAT, bar >= 2 ? 0x20 + bar * 4 : 0x24);
            }
            break;
        case Drums::ROLL:
            // Snares on every sixteenth, louder bar by bar; in the last bar
            // each is struck three times a row at the sample's own level.
            for (int32_t i = 0; i < 16; ++i) {
                if (bar < 2 && i % 4 == 0) {
                    hit(p, r + i, KICK, 0x40);
                    continue;
                }
                if (bar == 0 && i % 2 == 1)
                    continue;
                hit(p, r + i, SNARE, static_cast<uint8_t>(0x14 + bar * 10 + i));
                if (last && i >= 8)
                    effect(p, r + i, CH_DRUMS, FX_EXTENDED, EXT_RETRIGGER | 2);
            }
            break;
        }
    }
}

void write_bass(Pattern& p, Bass style, const Progression& chords)
{
    for (int32_t bar = 0; bar < 4; ++bar) {
        int32_t r = bar * 16;
        int32_t root = chords[static_cast<size_t>(bar)].root - 12;
        if (root < 40)
            root += 12;  // keep the bass between E2 and D#3
        switch (style) {
        case Bass::NONE:
            break;
        case Bass::LONG:
            play(p, r, CH_BASS, BASS, root);
            break;
        case Bass::OFFBEAT:
            for (int32_t beat = 0; beat < 4; ++beat) {
                play(p, r + beat * 4 + 2, CH_BASS, BASS, beat % 2 == 0 ? root : root + 12);
                effect(p, r + beat * 4 + 3, CH_BASS, FX_VOLUME, 0);
            }
            break;
        case Bass::ROLLING:
            // Three notes a beat, quiet on the beat itself where the kick lands.
            for (int32_t i = 0; i < 16; ++i) {
                if (i % 4 == 0) {
                    effect(p, r + i, CH_BASS, FX_VOLUME, 0);
                    continue;
                }
                play(p, r + i, CH_BASS, BASS, i % 4 == 2 ? root + 12 : root);
            }
            break;
        }
    }
}

void write_chords(Pattern& p, Chords style, const Progression& chords)
{
    for (int32_t bar = 0; bar < 4; ++bar) {
        int32_t r = bar * 16;
        const Chord& chord = chords[static_cast<size_t>(bar)];
        switch (style) {
        case Chords::PAD:
            // One chord tone a bar, swelling; the plucks spell out the harmony.
            play(p, r, CH_CHORDS, PAD, chord.root + third(chord), FX_VOLUME, 0x18);
            for (int32_t i = 2; i < 16; i += 2)
                effect(p, r + i, CH_CHORDS, FX_VOLUME, static_cast<uint8_t>(0x18 + i));
            break;
        case Chords::CHIP:
            // The whole chord from one channel: the arpeggio cycles through it every tick.
            play(p, r, CH_CHORDS, PAD, chord.root, FX_ARPEGGIO, arpeggio(chord));
            for (int32_t i = 1; i < 16; ++i)
                effect(p, r + i, CH_CHORDS, FX_ARPEGGIO, arpeggio(chord));
            break;
        case Chords::STABS:
        case Chords::DROP:
        case Chords::RISER:
            // Gated eighths of the arpeggiated chord.
            for (int32_t i = 0; i < 16; i += 2) {
                play(p, r + i, CH_CHORDS, PAD, chord.root, FX_ARPEGGIO, arpeggio(chord));
                effect(p, r + i + 1, CH_CHORDS, FX_VOLUME, 0);
            }
            break;
        }
    }
    if (style == Chords::DROP) {
        // The peak opens on a crash that rings for half a bar.
        for (int32_t i = 0; i < 8; ++i)
            p.at(i, CH_CHORDS) = Cell{};
        p.at(0, CH_CHORDS) = Cell{CRASH, NOTE_A3, FX_VOLUME, 0x40};
    }
    if (style == Chords::RISER) {
        // The last bar becomes a rising sweep of noise.
        for (int32_t i = 48; i < 64; ++i)
            p.at(i, CH_CHORDS) = Cell{0, -1, FX_PORTA_UP, 0x06};
        p.at(48, CH_CHORDS) = Cell{CRASH, 12, FX_PORTA_UP, 0x06};
    }
}

struct Note {
    int32_t row;
    int32_t midi;
    int32_t length;  // rows
};

// The hook over VERSE (Am F C G) and its answer over TURN (Am F G E).
const std::vector<Note> HOOK_VERSE = {
    {0, 76, 3}, {3, 76, 3}, {6, 74, 2}, {8, 72, 3}, {11, 74, 3}, {14, 76, 2},
    {16, 72, 6}, {22, 69, 10},
    {32, 79, 3}, {35, 79, 3}, {38, 77, 2}, {40, 76, 3}, {43, 74, 3}, {46, 72, 2},
    {48, 74, 6}, {54, 71, 10},
};
const std::vector<Note> HOOK_TURN = {
    {0, 76, 3}, {3, 76, 3}, {6, 74, 2}, {8, 72, 3}, {11, 74, 3}, {14, 76, 2},
    {16, 81, 6}, {22, 79, 3}, {25, 77, 3}, {28, 72, 4},
    {32, 74, 3}, {35, 74, 3}, {38, 76, 2}, {40, 77, 3}, {43, 76, 3}, {46, 74, 2},
    {48, 71, 3}, {51, 68, 3}, {54, 71, 2}, {56, 76, 8},
};

const std::vector<Note>& hook_for(const Progression& chords)
{
    return chords[3].root == E.root ? HOOK_TURN : HOOK_VERSE;
}

// The pluck's register: the chord rooted between C4 and A4.
int32_t pluck_root(const Chord& c)
{
    return c.root + 12;
}

void write_melody(Pattern& p, const std::vector<Note>& notes, int32_t sample, uint8_t volume, bool slide,
                  int32_t up_to_row = ROWS)
{
    for (size_t k = 0; k < notes.size(); ++k) {
        const Note& n = notes[k];
        if (n.row >= up_to_row)
            break;
        bool glide = slide && k > 0 && n.row % 16 != 0;
        play(p, n.row, CH_LEAD, sample, n.midi, glide ? FX_TONE_PORTA : FX_VOLUME,
             glide ? 0x30 : volume);
        // Long notes sing with a vibrato that starts after the attack.
        if (sample == LEAD)
            for (int32_t i = 2; i < n.length; ++i)
                effect(p, n.row + i, CH_LEAD, FX_VIBRATO, 0x53);
    }
}

void write_lead(Pattern& p, Lead style, const Progression& chords)
{
    switch (style) {
    case Lead::PLUCK_ARP:
        // Up and down the chord in sixteenths: root, third, fifth, octave, fifth, third.
        for (int32_t bar = 0; bar < 4; ++bar) {
            const Chord& chord = chords[static_cast<size_t>(bar)];
            int32_t root = pluck_root(chord);
            std::array<int32_t, 8> steps = {0, third(chord), 7, 12, 7, third(chord), 0, third(chord)};
            for (int32_t i = 0; i < 16; ++i)
                play(p, bar * 16 + i, CH_LEAD, PLUCK, root + steps[static_cast<size_t>(i % 8)], FX_VOLUME,
                     static_cast<uint8_t>(i % 4 == 0 ? 0x24 : 0x18));
        }
        break;
    case Lead::HOOK:
        write_melody(p, hook_for(chords), LEAD, 0x28, false);
        break;
    case Lead::HOOK_LOUD:
        write_melody(p, hook_for(chords), LEAD, 0x36, false);
        break;
    case Lead::HOOK_PLUCK:
        write_melody(p, hook_for(chords), PLUCK, 0x28, false);
        break;
    case Lead::HOOK_SLIDE:
        write_melody(p, hook_for(chords), LEAD, 0x36, true);
        break;
    case Lead::TEASER:
        // The hook's first bar, twice, each time followed by a held chord
        // tone: C5 over F, then B4, which both G and E major hold.
        for (int32_t half = 0; half < 2; ++half) {
            std::vector<Note> bar;
            for (const Note& n : HOOK_VERSE)
                if (n.row < 16)
                    bar.push_back({n.row + half * 32, n.midi, n.length});
            bar.push_back({half * 32 + 16, half == 0 ? 72 : 71, 16});
            write_melody(p, bar, LEAD, 0x28, false);
        }
        break;
    case Lead::CLIMB:
        // Rising arpeggios that speed up towards the peak.
        for (int32_t bar = 0; bar < 4; ++bar) {
            const Chord& chord = chords[static_cast<size_t>(bar)];
            int32_t root = pluck_root(chord);
            std::array<int32_t, 4> steps = {0, third(chord), 7, 12};
            int32_t step = bar < 2 ? 2 : 1;
            for (int32_t i = 0, k = 0; i < 16; i += step, ++k)
                play(p, bar * 16 + i, CH_LEAD, PLUCK, root + steps[static_cast<size_t>(k % 4)],
                     FX_VOLUME, static_cast<uint8_t>(0x18 + bar * 6 + i / 2));
        }
        break;
    }
}

struct Section {
    const Progression* chords;
    Drums drums;
    Bass bass;
    Chords harmony;
    Lead lead;
};

Pattern compose(const Section& s)
{
    Pattern p;
    write_drums(p, s.drums);
    write_bass(p, s.bass, *s.chords);
    write_chords(p, s.harmony, *s.chords);
    write_lead(p, s.lead, *s.chords);
    return p;
}

// ---------------------------------------------------------------------------
// The module file

struct Module {
    const char* title;
    std::vector<Sample> samples;
    std::vector<Pattern> orders;  // one pattern per order; equal ones are stored once
};

void put_u16(std::vector<uint8_t>& out, size_t at, int32_t value)
{
    out[at] = static_cast<uint8_t>(value >> 8);
    out[at + 1] = static_cast<uint8_t>(value);
}

std::array<uint8_t, ROWS * CHANNELS * 4> encode(const Pattern& p)
{
    std::array<uint8_t, ROWS * CHANNELS * 4> bytes{};
    for (size_t i = 0; i < p.cells.size(); ++i) {
        const Cell& c = p.cells[i];
        int32_t period = c.note >= 0 ? PERIODS[static_cast<size_t>(c.note)] : 0;
        bytes[i * 4 + 0] = static_cast<uint8_t>((c.sample & 0xF0) | (period >> 8));
        bytes[i * 4 + 1] = static_cast<uint8_t>(period & 0xFF);
        bytes[i * 4 + 2] = static_cast<uint8_t>(((c.sample & 0x0F) << 4) | c.effect);
        bytes[i * 4 + 3] = c.param;
    }
    return bytes;
}

std::vector<uint8_t> module_bytes(const Module& m)
{
    std::vector<uint8_t> out(1084, 0);
    std::strncpy(reinterpret_cast<char*>(out.data()), m.title, 20);
    for (size_t i = 0; i < m.samples.size(); ++i) {
        const Sample& s = m.samples[i];
        size_t at = 20 + i * 30;
        std::strncpy(reinterpret_cast<char*>(out.data() + at), s.name, 22);
        put_u16(out, at + 22, static_cast<int32_t>(s.data.size() / 2));
        out[at + 24] = 0;  // finetune
        out[at + 25] = s.volume;
        put_u16(out, at + 26, s.loop_start / 2);
        put_u16(out, at + 28, s.loop_length > 0 ? s.loop_length / 2 : 1);
    }
    for (size_t i = m.samples.size(); i < 31; ++i)
        put_u16(out, 20 + i * 30 + 28, 1);

    std::vector<std::array<uint8_t, ROWS * CHANNELS * 4>> stored;
    out[950] = static_cast<uint8_t>(m.orders.size());
    out[951] = 127;  // ProTracker's mark: at the end of the list, start again at order 0
    for (size_t k = 0; k < m.orders.size(); ++k) {
        auto bytes = encode(m.orders[k]);
        size_t index = 0;
        while (index < stored.size() && stored[index] != bytes)
            ++index;
        if (index == stored.size())
            stored.push_back(bytes);
        out[952 + k] = static_cast<uint8_t>(index);
    }
    std::memcpy(out.data() + 1080, "M.K.", 4);
    for (const auto& bytes : stored)
        out.insert(out.end(), bytes.begin(), bytes.end());
    for (const Sample& s : m.samples)
        for (int8_t v : s.data)
            out.push_back(static_cast<uint8_t>(v));
    return out;
}

// Speed and tempo on the first row, on channels that carry no other effect there.
void set_tempo(Pattern& p, int32_t speed_channel, uint8_t speed, int32_t tempo_channel, uint8_t tempo)
{
    effect(p, 0, speed_channel, FX_SPEED, speed);
    effect(p, 0, tempo_channel, FX_SPEED, tempo);
}

Module song()
{
    // 22 orders of 64 rows at speed 6 and 130 BPM: 7.38 seconds each.
    // Intro, groove, theme, breakdown, build-up from order 10, the peak from
    // order 14, and an outro that leads back into the intro.
    const std::array<Section, 22> arrangement = {{
        {&VERSE, Drums::NONE, Bass::NONE, Chords::PAD, Lead::PLUCK_ARP},                // 0 intro
        {&TURN, Drums::HATS, Bass::LONG, Chords::PAD, Lead::PLUCK_ARP},                 // 1
        {&VERSE, Drums::FOUR, Bass::OFFBEAT, Chords::CHIP, Lead::PLUCK_ARP},            // 2 groove
        {&TURN, Drums::FOUR, Bass::OFFBEAT, Chords::CHIP, Lead::PLUCK_ARP},             // 3
        {&VERSE, Drums::BACKBEAT, Bass::OFFBEAT, Chords::CHIP, Lead::HOOK},             // 4 theme
        {&TURN, Drums::BACKBEAT, Bass::OFFBEAT, Chords::CHIP, Lead::HOOK},              // 5
        {&VERSE, Drums::BACKBEAT, Bass::ROLLING, Chords::CHIP, Lead::HOOK},             // 6
        {&TURN, Drums::BACKBEAT, Bass::ROLLING, Chords::CHIP, Lead::HOOK},              // 7
        {&VERSE, Drums::NONE, Bass::LONG, Chords::PAD, Lead::HOOK_PLUCK},               // 8 breakdown
        {&TURN, Drums::HATS, Bass::LONG, Chords::PAD, Lead::HOOK_PLUCK},                // 9
        {&VERSE, Drums::FOUR, Bass::OFFBEAT, Chords::CHIP, Lead::PLUCK_ARP},            // 10 build-up
        {&TURN, Drums::FOUR, Bass::OFFBEAT, Chords::CHIP, Lead::TEASER},                // 11
        {&VERSE, Drums::BUILD, Bass::ROLLING, Chords::STABS, Lead::TEASER},             // 12
        {&TURN, Drums::ROLL, Bass::ROLLING, Chords::RISER, Lead::CLIMB},                // 13
        {&VERSE, Drums::BREAKBEAT, Bass::ROLLING, Chords::DROP, Lead::HOOK_LOUD},       // 14 peak
        {&TURN, Drums::BREAKBEAT, Bass::ROLLING, Chords::STABS, Lead::HOOK_LOUD},       // 15
        {&VERSE, Drums::BREAKBEAT, Bass::ROLLING, Chords::STABS, Lead::HOOK_SLIDE},     // 16
        {&TURN, Drums::BREAKBEAT, Bass::ROLLING, Chords::STABS, Lead::HOOK_SLIDE},      // 17
        {&VERSE, Drums::BREAKBEAT, Bass::ROLLING, Chords::DROP, Lead::HOOK_LOUD},       // 18
        {&TURN, Drums::BREAKBEAT, Bass::ROLLING, Chords::STABS, Lead::HOOK_LOUD},       // 19
        {&VERSE, Drums::FOUR, Bass::OFFBEAT, Chords::CHIP, Lead::HOOK_PLUCK},           // 20 outro
        {&TURN, Drums::HATS, Bass::LONG, Chords::PAD, Lead::PLUCK_ARP},                 // 21
    }};
    Module m{"trallox", make_samples(), {}};
    for (const Section& s : arrangement)
        m.orders.push_back(compose(s));
    set_tempo(m.orders[0], CH_DRUMS, 6, CH_BASS, 130);
    return m;
}

// Short patterns at high speed for tests: eight rows of 25 ms, then a break
// to the next order, so that one order lasts 0.2 seconds.
Module test_song(int32_t order_count)
{
    Module m{"trallox test", make_samples(), {}};
    for (int32_t k = 0; k < order_count; ++k) {
        const Chord& chord = VERSE[static_cast<size_t>(k % 4)];
        Pattern p;
        for (int32_t row = 0; row < 8; row += 2)
            hit(p, row, row == 0 ? KICK : HAT, 0x40);
        play(p, 0, CH_BASS, BASS, chord.root - 12 < 40 ? chord.root : chord.root - 12);
        play(p, 0, CH_CHORDS, PAD, chord.root, FX_ARPEGGIO, arpeggio(chord));
        for (int32_t row = 0; row < 8; ++row)
            play(p, row, CH_LEAD, PLUCK, pluck_root(chord) + (row % 2) * 7);
        for (int32_t row = 1; row < 8; ++row)
            effect(p, row, CH_CHORDS, FX_ARPEGGIO, arpeggio(chord));
        effect(p, 7, CH_BASS, FX_BREAK, 0);
        m.orders.push_back(p);
    }
    // Speed 2 and tempo 200: a tick of 12.5 ms.
    set_tempo(m.orders[0], CH_DRUMS, 2, CH_BASS, 200);
    return m;
}

bool write_file(const char* path, const std::vector<uint8_t>& bytes)
{
    std::FILE* f = std::fopen(path, "wb");
    if (!f)
        return false;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv)
{
    Module m;
    const char* path = nullptr;
    if (argc == 2 && argv[1][0] != '-') {
        m = song();
        path = argv[1];
    } else if (argc == 3 && std::strcmp(argv[1], "--test") == 0) {
        m = test_song(12);
        path = argv[2];
    } else if (argc == 3 && std::strcmp(argv[1], "--loop-test") == 0) {
        m = test_song(6);
        path = argv[2];
    } else if (argc == 3 && std::strcmp(argv[1], "--logo-test") == 0) {
        m = test_song(40);
        path = argv[2];
    } else {
        std::fprintf(stderr, "usage: make_song [--test | --loop-test | --logo-test] FILE\n");
        return 2;
    }
    if (!write_file(path, module_bytes(m))) {
        std::fprintf(stderr, "make_song: cannot write %s\n", path);
        return 1;
    }
    return 0;
}
