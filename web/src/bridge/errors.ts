import { ERROR_KINDS, type ErrorKind, type UiError } from './types';

const KINDS = new Set<string>(ERROR_KINDS);

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null;
}

// Every failure that reaches a view has the IPC error form, whatever was thrown.
export function normalizeIpcError(failure: unknown): UiError {
  if (isRecord(failure) && typeof failure.code === 'string' && typeof failure.message === 'string') {
    const kind = typeof failure.kind === 'string' && KINDS.has(failure.kind) ? (failure.kind as ErrorKind) : 'internal';
    return {
      kind,
      code: failure.code,
      message: failure.message,
      details: typeof failure.details === 'string' ? failure.details : '',
      retryable: failure.retryable === true,
    };
  }
  let message = 'Unexpected error';
  if (failure instanceof Error) message = failure.message;
  else if (typeof failure === 'string') message = failure;
  return { kind: 'internal', code: 'internal', message, details: '', retryable: false };
}
