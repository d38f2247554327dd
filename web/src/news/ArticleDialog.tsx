import { CalendarDays, ExternalLink } from 'lucide-react';
import { actions } from '../bridge/actions';
import type { NewsView } from '../bridge/types';
import { LauncherDialog, MetalButton, Ornament } from '../ui/components';
import { formatDate } from '../ui/format';
import { runAction } from '../ui/toasts';
import { NewsImage } from './NewsImage';

export function articleParagraphs(item: NewsView): string[] {
  if (item.body.length > 0) return item.body;
  return item.summary ? [item.summary] : [];
}

export function ArticleDialog({ item, onClose }: { item: NewsView; onClose: () => void }) {
  const date = formatDate(item.publishedAt);
  const url = item.url;
  return (
    <LauncherDialog title={item.tag ?? 'News'} onClose={onClose} wide>
      <NewsImage item={item} className="article-picture" width={1376} height={768} />
      <div className="article selectable">
        {date !== '' && (
          <p className="article-date">
            <CalendarDays size={13} aria-hidden="true" /> {date}
          </p>
        )}
        <h1 className="article-title">{item.title}</h1>
        {articleParagraphs(item).map((paragraph, i) => (
          <p key={i} className="article-paragraph">
            {paragraph}
          </p>
        ))}
      </div>
      {url && (
        <MetalButton onClick={() => void runAction('Opening the article', () => actions.openExternal(url))}>
          <ExternalLink size={14} aria-hidden="true" /> Read on website
        </MetalButton>
      )}
      <Ornament className="article-end" />
    </LauncherDialog>
  );
}
