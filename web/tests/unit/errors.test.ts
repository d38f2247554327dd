import { describe, expect, it } from 'vitest';
import { normalizeIpcError } from '../../src/bridge/errors';

describe('normalizeIpcError', () => {
  it.each([
    [
      'IPC error form with a known kind stays as it is',
      { kind: 'disk_full', code: 'insufficient_space', message: 'Not enough space.', details: 'need 2 GB', retryable: true },
      { kind: 'disk_full', code: 'insufficient_space', message: 'Not enough space.', details: 'need 2 GB', retryable: true },
    ],
    [
      'unknown kind becomes internal, the rest kept',
      { kind: 'weird', code: 'x_y', message: 'Odd.', details: 'd', retryable: true },
      { kind: 'internal', code: 'x_y', message: 'Odd.', details: 'd', retryable: true },
    ],
    [
      'retryable given as text is false, details not text are empty',
      { kind: 'io', code: 'c', message: 'm', details: 42, retryable: 'true' },
      { kind: 'io', code: 'c', message: 'm', details: '', retryable: false },
    ],
    [
      'a thrown text from the shell',
      'command window:set_title not allowed',
      { kind: 'internal', code: 'internal', message: 'command window:set_title not allowed', details: '', retryable: false },
    ],
    [
      'an error object',
      new TypeError('boom'),
      { kind: 'internal', code: 'internal', message: 'boom', details: '', retryable: false },
    ],
    ['a number', 7, { kind: 'internal', code: 'internal', message: 'Unexpected error', details: '', retryable: false }],
    ['null', null, { kind: 'internal', code: 'internal', message: 'Unexpected error', details: '', retryable: false }],
    [
      'an object missing its message',
      { code: 'only_code' },
      { kind: 'internal', code: 'internal', message: 'Unexpected error', details: '', retryable: false },
    ],
  ])('%s', (_name, input, expected) => {
    expect(normalizeIpcError(input)).toEqual(expected);
  });
});
