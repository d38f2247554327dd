import { useEffect } from 'react';
import { usePreferences } from '../ui/preferences';

export function useMotionPreference(): void {
  const { reducedMotion } = usePreferences();
  useEffect(() => {
    document.documentElement.classList.toggle('reduce-motion', reducedMotion);
  }, [reducedMotion]);
}
