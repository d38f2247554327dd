import { useSyncExternalStore } from 'react';
import { normalizeIpcError } from '../bridge/errors';
import { createValueStore } from './externalStore';

export type ToastTone = 'info' | 'error';

export interface Toast {
  id: number;
  tone: ToastTone;
  message: string;
  details: string;
}

const MAX_TOASTS = 3;
const INFO_LIFETIME_MS = 5000;

const store = createValueStore<readonly Toast[]>([]);
let nextId = 1;

export function pushToast(message: string, tone: ToastTone = 'info', details = ''): Toast {
  const toast: Toast = { id: nextId++, tone, message, details };
  store.set([...store.get().filter((t) => t.message !== message), toast].slice(-MAX_TOASTS));
  if (tone === 'info') setTimeout(() => dismissToast(toast.id), INFO_LIFETIME_MS);
  return toast;
}

export function dismissToast(id: number): void {
  const list = store.get();
  if (list.some((t) => t.id === id)) store.set(list.filter((t) => t.id !== id));
}

export function getToasts(): readonly Toast[] {
  return store.get();
}

export function useToasts(): readonly Toast[] {
  return useSyncExternalStore(store.subscribe, store.get, store.get);
}

export function reportFailure(failure: unknown, context: string): void {
  const error = normalizeIpcError(failure);
  console.error(`[ui] ${context} failed`, error);
  pushToast(error.message, 'error', error.details);
}

// Never rejects, so callers may chain a `finally` that clears their busy state.
export async function runAction(context: string, operation: () => Promise<unknown>): Promise<boolean> {
  try {
    await operation();
    return true;
  } catch (failure) {
    reportFailure(failure, context);
    return false;
  }
}

export async function copyText(text: string): Promise<void> {
  try {
    if (!navigator.clipboard) throw new Error('no clipboard');
    await navigator.clipboard.writeText(text);
    return;
  } catch {
    console.warn('[ui] clipboard API unavailable, using fallback');
  }
  const area = document.createElement('textarea');
  area.className = 'sr-only';
  area.readOnly = true;
  area.value = text;
  document.body.appendChild(area);
  let copied = false;
  try {
    area.select();
    copied = document.execCommand('copy');
  } finally {
    area.remove();
  }
  if (!copied) throw new Error('Copy to clipboard failed');
}

export function resetToastsForTests(): void {
  store.set([]);
  nextId = 1;
}
