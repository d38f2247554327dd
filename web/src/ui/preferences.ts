import { useSyncExternalStore } from 'react';
import { createValueStore } from './externalStore';
import { pushToast } from './toasts';

export interface Preferences {
  sound: boolean;
  reducedMotion: boolean;
}

export const PREFERENCES_KEY = 'tamberol-preferences';

function systemAsksReducedMotion(): boolean {
  try {
    return window.matchMedia('(prefers-reduced-motion: reduce)').matches;
  } catch {
    return false;
  }
}

function defaults(): Preferences {
  return { sound: true, reducedMotion: systemAsksReducedMotion() };
}

export function loadPreferences(): Preferences {
  const base = defaults();
  try {
    const text = window.localStorage.getItem(PREFERENCES_KEY);
    const parsed: unknown = text === null ? null : JSON.parse(text);
    if (typeof parsed !== 'object' || parsed === null || Array.isArray(parsed)) return base;
    const stored = parsed as Record<string, unknown>;
    return {
      sound: typeof stored.sound === 'boolean' ? stored.sound : base.sound,
      reducedMotion: typeof stored.reducedMotion === 'boolean' ? stored.reducedMotion : base.reducedMotion,
    };
  } catch {
    console.error('[ui] could not read preferences');
    return base;
  }
}

const store = createValueStore<Preferences>(loadPreferences());

function saveFailed(): void {
  console.error('[ui] could not save preferences');
  pushToast('Preferences could not be saved on this device.', 'error');
}

export function getPreferences(): Preferences {
  return store.get();
}

export function usePreferences(): Preferences {
  return useSyncExternalStore(store.subscribe, store.get, store.get);
}

export function setPreferences(change: Partial<Preferences>): void {
  const next = { ...store.get(), ...change };
  try {
    window.localStorage.setItem(PREFERENCES_KEY, JSON.stringify(next));
  } catch {
    saveFailed();
  }
  store.set(next);
}

export function resetPreferences(): void {
  try {
    window.localStorage.removeItem(PREFERENCES_KEY);
  } catch {
    saveFailed();
  }
  store.set(defaults());
}

export function reloadPreferencesForTests(): void {
  store.set(loadPreferences());
}
