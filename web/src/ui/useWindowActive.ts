import { useEffect, useState } from 'react';

const visible = () => document.visibilityState !== 'hidden';

// Whether the player can be looking at the window: it is shown and it has the focus. A hidden or
// minimised window reports "hidden"; one left in the background only loses the focus.
export function useWindowActive(): boolean {
  const [shown, setShown] = useState(visible);
  const [focused, setFocused] = useState(() => document.hasFocus());
  useEffect(() => {
    const onVisibility = () => setShown(visible());
    const onFocus = () => setFocused(true);
    const onBlur = () => setFocused(false);
    document.addEventListener('visibilitychange', onVisibility);
    window.addEventListener('focus', onFocus);
    window.addEventListener('blur', onBlur);
    // Either may have changed between the first render and now.
    setShown(visible());
    setFocused(document.hasFocus());
    return () => {
      document.removeEventListener('visibilitychange', onVisibility);
      window.removeEventListener('focus', onFocus);
      window.removeEventListener('blur', onBlur);
    };
  }, []);
  return shown && focused;
}
