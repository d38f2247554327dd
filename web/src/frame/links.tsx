import {
  BookOpen,
  Earth,
  LifeBuoy,
  Link2,
  Medal,
  MessageCircle,
  ShoppingCart,
  Trophy,
} from 'lucide-react';
import { actions } from '../bridge/actions';
import type { LinkView } from '../bridge/types';
import { DiscordGlyph, XGlyph, YouTubeGlyph } from '../ui/components';
import { runAction } from '../ui/toasts';

export function LinkIcon({ id, size }: { id: string; size: number }) {
  switch (id) {
    case 'discord':
      return <DiscordGlyph size={size} />;
    case 'youtube':
      return <YouTubeGlyph size={size} />;
    case 'x':
      return <XGlyph size={size - 2} />;
    case 'forums':
      return <MessageCircle size={size} aria-hidden="true" />;
    case 'vote':
      return <Trophy size={size} aria-hidden="true" />;
    case 'store':
      return <ShoppingCart size={size} aria-hidden="true" />;
    case 'hiscores':
      return <Medal size={size} aria-hidden="true" />;
    case 'wiki':
      return <BookOpen size={size} aria-hidden="true" />;
    case 'support':
      return <LifeBuoy size={size} aria-hidden="true" />;
    case 'website':
      return <Earth size={size} aria-hidden="true" />;
    default:
      return <Link2 size={size} aria-hidden="true" />;
  }
}

export function openLink(link: LinkView): Promise<boolean> {
  return runAction(`Opening ${link.label}`, () => actions.openExternal(link.url));
}
