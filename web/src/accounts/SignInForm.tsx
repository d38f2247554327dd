import { LogIn } from 'lucide-react';
import { useId, useRef, useState, type FormEvent } from 'react';
import { actions } from '../bridge/actions';
import { normalizeIpcError } from '../bridge/errors';
import type { AccountView, LoginInput } from '../bridge/types';
import { MetalButton, Spinner } from '../ui/components';

interface SignInFormProps {
  onSignedIn?: (account: AccountView) => void;
  autoFocus?: boolean;
}

export function SignInForm({ onSignedIn, autoFocus = false }: SignInFormProps) {
  const [username, setUsername] = useState('');
  const [password, setPassword] = useState('');
  const [code, setCode] = useState('');
  const [showCode, setShowCode] = useState(false);
  const [error, setError] = useState('');
  const [submitting, setSubmitting] = useState(false);
  const inFlight = useRef(false);
  const id = useId();
  const errorId = `${id}-error`;
  const hintId = `${id}-hint`;

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (inFlight.current) return;
    const name = username.trim();
    if (name === '' || password === '') {
      setError('Enter your username and password.');
      return;
    }
    const codeWasShowing = showCode;
    const input: LoginInput = { username: name, password };
    const otp = code.trim();
    if (showCode && otp !== '') input.otp = otp;
    inFlight.current = true;
    setSubmitting(true);
    setError('');
    try {
      const account = await actions.login(input);
      setPassword('');
      setCode('');
      setShowCode(false);
      onSignedIn?.(account);
    } catch (failure) {
      const normalised = normalizeIpcError(failure);
      console.error('[ui] sign in failed', normalised);
      if (normalised.code === 'otp_required') {
        setShowCode(true);
        setError(codeWasShowing ? normalised.message : '');
      } else {
        setError(normalised.message);
      }
    } finally {
      inFlight.current = false;
      setSubmitting(false);
    }
  };

  const credentialsInvalid = error !== '' && !showCode;
  return (
    <form className="sign-in-form" noValidate onSubmit={submit}>
      <label className="field">
        <span className="field-label">Username</span>
        <input
          className="text-input"
          name="username"
          autoComplete="username"
          spellCheck={false}
          maxLength={64}
          value={username}
          autoFocus={autoFocus}
          data-autofocus={autoFocus ? '' : undefined}
          aria-invalid={credentialsInvalid}
          aria-describedby={credentialsInvalid ? errorId : undefined}
          onChange={(e) => setUsername(e.target.value)}
        />
      </label>
      <label className="field">
        <span className="field-label">Password</span>
        <input
          className="text-input"
          name="password"
          type="password"
          autoComplete="current-password"
          maxLength={256}
          value={password}
          aria-invalid={credentialsInvalid}
          aria-describedby={credentialsInvalid ? errorId : undefined}
          onChange={(e) => setPassword(e.target.value)}
        />
      </label>
      {showCode && (
        <div className="field">
          <label className="field-label" htmlFor={`${id}-otp`}>
            Authenticator code
          </label>
          <input
            id={`${id}-otp`}
            className="text-input"
            name="otp"
            inputMode="numeric"
            autoComplete="one-time-code"
            maxLength={12}
            value={code}
            autoFocus
            aria-invalid={error !== ''}
            aria-describedby={error !== '' ? errorId : hintId}
            onChange={(e) => setCode(e.target.value)}
          />
          {error === '' && (
            <span id={hintId} className="field-hint">
              Enter the code from your authenticator app.
            </span>
          )}
        </div>
      )}
      {error !== '' && (
        <p id={errorId} className="form-error" role="alert">
          {error}
        </p>
      )}
      <MetalButton type="submit" className="primary-action sign-in-button" disabled={submitting}>
        {submitting ? <Spinner /> : <LogIn size={15} aria-hidden="true" />}
        {submitting ? 'Signing in...' : 'Sign in'}
      </MetalButton>
    </form>
  );
}
