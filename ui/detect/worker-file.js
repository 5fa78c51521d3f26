// Files a worker decodes (MP3 always, a plain WAV where a second worker decodes beside the
// engine's): it mixes them to mono for the engine and folds the waveform's envelope as it
// goes, and hands the channels back piece by piece for the preview after the answer; the page
// only copies pieces into the preview's parts, a millisecond or so each.
import { MIN_DURATION_S, TOO_SHORT_ERROR } from './model.js';
import { previewBuilder } from './preview-audio.js';

/**
 * The preview's audio (see preview-audio.js), its parts made as the worker's pieces come,
 * after the answer. `ready` resolves with it once it is full; with null where the web view
 * would not make a part (Play then stays silent), where the worker failed, or as soon as it
 * is no longer wanted.
 */
function previewAudio(wanted) {
  let audio = null;
  let builder = null;
  let failed = false;
  let settle;
  const ready = new Promise((resolve) => {
    settle = resolve;
  });
  return {
    ready,
    take(progress) {
      if (progress.audio) {
        audio = progress.audio;
      } else if (!wanted()) {
        builder = null;
        settle(null);
      } else if (progress.channels) {
        if (failed) return;
        try {
          builder ??= previewBuilder(audio);
          builder.write(progress.channels, progress.from);
        } catch {
          failed = true;
          builder = null;
        }
      } else if (progress.previewEnd) {
        settle(progress.ok && builder ? builder.full() : null);
      }
    },
    fail() {
      settle(null);
    },
  };
}

/**
 * The engine's answer for a file that `decoder`, a second worker, decodes:
 * it streams the mono mix straight to the engine's worker over a channel of
 * their own, and the engine works while the decoding goes on. Resolves with
 * {result, peaks}, and the decoder then decodes the file again for the
 * preview. Where the decoder refuses the file, the engine's worker has been
 * told, and its answer has come, before this rejects: that worker may take the
 * platform decoder's samples next.
 */
async function analyseBeside(engine, decoder, request, transfer, onProgress) {
  const { port1, port2 } = new MessageChannel();
  const answer = engine.run({ stream: port1 }, { transfer: [port1] });
  const decoding = decoder.run({ ...request, stream: port2 }, { transfer: [...transfer, port2], onProgress });
  // Taken below, not reported meanwhile.
  answer.catch(() => {});
  decoding.catch(() => {});
  let decoded;
  try {
    // An analysis that fails ends the wait at once; one the decoder called off, when the
    // decoder says why.
    decoded = await Promise.race([decoding, answer.then(() => decoding, (f) => (f.aborted ? decoding : Promise.reject(f)))]);
  } catch (failure) {
    if (failure.refused) await answer.catch(() => {});
    throw failure;
  }
  const { result } = await answer;
  decoder.send({ preview: true });
  return { result, peaks: decoded.peaks };
}

/**
 * Decodes and analyses a file in the engine's worker (MP3 only), or beside it
 * in `decoder` where there is one. `request` is {mp3: source} or {wav:
 * source}, the source the File itself, which a worker reads off the page's
 * thread, or its bytes (an ArrayBuffer, handed over). Resolves with {result, peaks, duration, bufferReady}: the
 * answer comes first, and the worker then decodes the file again for the
 * preview's audio, which `bufferReady` gives once full, while wanted() holds
 * (else null). onDecoded() is called when only the analysis is left. A file
 * the worker's decoder refused rejects with the error's `refused` set and,
 * where the worker read it, its bytes back as `undecoded`.
 */
export async function analyseInWorker(engine, decoder, request, { onDecoded, wanted }) {
  const preview = previewAudio(wanted);
  let duration = NaN;
  const onProgress = (progress) => {
    if (progress.audio) duration = progress.audio.duration;
    if (progress.decoded) onDecoded();
    else preview.take(progress);
  };
  let reply = null;
  let failure = null;
  try {
    const source = request.mp3 ?? request.wav;
    const transfer = source instanceof ArrayBuffer ? [source] : [];
    reply = decoder ? await analyseBeside(engine, decoder, request, transfer, onProgress)
      : await engine.run(request, { transfer, onProgress });
  } catch (e) {
    failure = e;
    preview.fail();
  }
  // As for any other file, whatever the engine made of so little signal.
  if (duration < MIN_DURATION_S) throw new Error(TOO_SHORT_ERROR);
  if (failure) throw failure;
  return { result: reply.result, peaks: reply.peaks, duration, bufferReady: preview.ready };
}
