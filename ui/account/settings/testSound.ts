// The audio check's test sound. The check listens to the output chosen for the prospect, so the sound
// goes there where the web view lets a page pick its output (HTMLMediaElement.setSinkId, matched to the
// host's device by name); elsewhere it plays on the default output, and the check says so.

/** Where the test sound goes: the chosen output, or the system's default one. */
export type SoundRoute = { output: "chosen"; sinkId: string } | { output: "default" };

const DEFAULT_ROUTE: SoundRoute = { output: "default" };

/** The route to `device` (null: the system default), or the default one when the page cannot choose it. */
export async function routeFor(device: string | null): Promise<SoundRoute> {
  if (device === null) return DEFAULT_ROUTE;
  if (typeof HTMLMediaElement === "undefined" || !("setSinkId" in HTMLMediaElement.prototype)) return DEFAULT_ROUTE;
  try {
    // The web view names outputs as the system does; a page without media permission sees no names at
    // all, and then nothing matches.
    const outputs = (await navigator.mediaDevices.enumerateDevices()).filter((d) => d.kind === "audiooutput");
    const match = outputs.find((d) => d.deviceId !== "" && d.label.trim() === device.trim());
    return match ? { output: "chosen", sinkId: match.deviceId } : DEFAULT_ROUTE;
  } catch {
    return DEFAULT_ROUTE;
  }
}

const TONES = [523.25, 659.25, 783.99];

/**
 * Plays three short rising tones on the route; resolves to the route the sound really took (the default
 * one when the chosen output refused it). Nothing plays where the web view has no Web Audio.
 */
export async function playTestSound(route: SoundRoute): Promise<SoundRoute> {
  const Context = window.AudioContext;
  if (!Context) return route;
  const context = new Context();
  if (context.state === "suspended") await context.resume();
  let target: AudioNode = context.destination;
  let took = route;
  let element: HTMLAudioElement | null = null;
  if (route.output === "chosen") {
    const stream = context.createMediaStreamDestination();
    element = new Audio();
    element.srcObject = stream.stream;
    try {
      await element.setSinkId(route.sinkId);
      await element.play();
      target = stream;
    } catch (err) {
      console.warn("[audio-check] couldn't play on the chosen output:", err);
      element.srcObject = null;
      element = null;
      took = DEFAULT_ROUTE;
    }
  }
  const now = context.currentTime;
  for (const [i, frequency] of TONES.entries()) {
    const tone = context.createOscillator();
    const gain = context.createGain();
    const start = now + i * 0.35;
    tone.frequency.value = frequency;
    gain.gain.setValueAtTime(0.0001, start);
    gain.gain.exponentialRampToValueAtTime(0.2, start + 0.02);
    gain.gain.exponentialRampToValueAtTime(0.0001, start + 0.6);
    tone.connect(gain).connect(target);
    tone.start(start);
    tone.stop(start + 0.65);
  }
  setTimeout(() => {
    element?.pause();
    void context.close().catch(() => {});
  }, 1500);
  return took;
}
