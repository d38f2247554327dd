import { Package } from 'lucide-react';
import { selectDisplayVersion, selectLinks, selectServer, selectSync } from '../bridge/selectors';
import { useSnapshot } from '../bridge/store';
import type { LinkView } from '../bridge/types';
import { formatCount } from '../ui/format';
import { LinkIcon, openLink } from './links';

const SOCIAL = ['discord', 'youtube', 'x', 'website'];

function socialLinks(links: readonly LinkView[]): LinkView[] {
  return SOCIAL.map((id) => links.find((l) => l.id === id)).filter((l): l is LinkView => l !== undefined);
}

export function StatusBar() {
  const server = useSnapshot(selectServer);
  const sync = useSnapshot(selectSync);
  const version = useSnapshot(selectDisplayVersion);
  const social = socialLinks(useSnapshot(selectLinks));
  const showServer = server !== null && server.state !== 'none';
  const loading = sync?.loading ?? true;
  let stateText = 'Unknown';
  if (server?.state === 'online') stateText = 'Online';
  else if (server?.state === 'offline') stateText = 'Offline';
  else if (server?.state === 'unknown' && loading) stateText = 'Checking...';
  return (
    <footer className="status-bar">
      <div className="status-left">
        {showServer && (
          <span className="status-item">
            <span className={`status-dot ${server.state}`} aria-hidden="true" />
            <strong>{stateText}</strong>
          </span>
        )}
        {showServer && server.state === 'online' && server.players !== null && (
          <>
            <span className="status-divider" aria-hidden="true" />
            <span className="status-item">
              <strong>{formatCount(server.players)}</strong> players online
            </span>
          </>
        )}
        {version !== null && (
          <>
            {showServer && <span className="status-divider" aria-hidden="true" />}
            <span className="status-item">
              <Package size={12} aria-hidden="true" />
              Version <strong>{version}</strong>
            </span>
          </>
        )}
      </div>
      {social.length > 0 && (
        <div className="status-social">
          {social.map((link) => (
            <button
              key={link.id}
              type="button"
              className="icon-button social-button"
              aria-label={link.label}
              title={link.label}
              onClick={() => void openLink(link)}
            >
              <LinkIcon id={link.id} size={19} />
            </button>
          ))}
        </div>
      )}
    </footer>
  );
}
