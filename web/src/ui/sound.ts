import { useEffect, useRef } from 'react';
import { useSnapshot } from '../bridge/store';
import { getPreferences } from './preferences';

let context: AudioContext | null = null;

// Browsers only let audio start from a gesture of the player, so the context is made during one.
export function unlockSound(): void {
  if (!getPreferences().sound) return;
  if (context === null) {
    try {
      context = new AudioContext();
    } catch {
      console.warn('[ui] interface sound unavailable');
      return;
    }
  }
  if (context.state === 'suspended') {
    context.resume().catch(() => console.warn('[ui] audio resume failed'));
  }
}

export function playFinishTone(): void {
  if (!getPreferences().sound || context === null || context.state !== 'running') return;
  const t = context.currentTime;
  const oscillator = context.createOscillator();
  const gain = context.createGain();
  oscillator.frequency.value = 660;
  gain.gain.setValueAtTime(0, t);
  gain.gain.linearRampToValueAtTime(0.06, t + 0.02);
  gain.gain.exponentialRampToValueAtTime(0.0001, t + 0.24);
  oscillator.connect(gain);
  gain.connect(context.destination);
  oscillator.onended = () => {
    oscillator.disconnect();
    gain.disconnect();
  };
  oscillator.start(t);
  oscillator.stop(t + 0.26);
}

const selectLastInstallAt = (s: { lastInstall: { at: number } | null } | null) => s?.lastInstall?.at ?? null;

export function useFinishTone(): void {
  const at = useSnapshot(selectLastInstallAt);
  const remembered = useRef<number | null | undefined>(undefined);
  useEffect(() => {
    if (remembered.current === undefined) {
      remembered.current = at;
      return;
    }
    if (at !== null && at !== remembered.current) playFinishTone();
    remembered.current = at;
  }, [at]);
}

export function resetSoundForTests(): void {
  context = null;
}
