import { Hammer, RefreshCw, TriangleAlert, WifiOff } from 'lucide-react';
import { useState } from 'react';
import { actions } from '../bridge/actions';
import { shallowEqual } from '../bridge/merge';
import { useSnapshot } from '../bridge/store';
import type { LauncherSnapshot } from '../bridge/types';
import { MetalButton, Spinner } from '../ui/components';
import { formatRelative } from '../ui/format';
import { runAction } from '../ui/toasts';

const selectBanner = (s: LauncherSnapshot | null) => ({
  offline: s?.sync.offline === true,
  cached: s?.config != null,
  fetchedAt: s?.sync.fetchedAt ?? null,
  loading: s?.sync.loading === true,
  maintenance: s?.config?.maintenance.active === true,
  message: s?.config?.maintenance.message ?? null,
  failedVersion: s?.launcher.update.failedVersion ?? null,
  version: s?.launcher.version ?? null,
});

export function Banners() {
  const banner = useSnapshot(selectBanner, shallowEqual);
  const [pending, setPending] = useState(false);
  if (!banner.offline && !banner.maintenance && banner.failedVersion === null) return null;
  const busy = pending || banner.loading;
  return (
    <div className="banners">
      {banner.failedVersion !== null && (
        <div className="banner update-failed" role="status">
          <TriangleAlert size={18} aria-hidden="true" />
          <p>
            <strong>Launcher update</strong>{' '}
            <span className="banner-text">
              {`The update to ${banner.failedVersion} could not start. Tamberol stays on version ${banner.version ?? ''}.`}
            </span>
          </p>
        </div>
      )}
      {banner.maintenance && (
        <div className="banner maintenance" role="status">
          <Hammer size={18} aria-hidden="true" />
          <p>
            <strong>Maintenance</strong>{' '}
            <span className="banner-text">{banner.message ?? 'Tamberol is down for maintenance. Check back soon.'}</span>
          </p>
        </div>
      )}
      {banner.offline && (
        <div className="banner offline" role="status">
          <WifiOff size={18} aria-hidden="true" />
          <p>
            <strong>Offline</strong>{' '}
            {banner.cached && banner.fetchedAt !== null
              ? `Showing info saved ${formatRelative(banner.fetchedAt)}.`
              : "Can't reach the Tamberol servers."}
          </p>
          <MetalButton
            className="banner-retry"
            disabled={busy}
            onClick={() => {
              setPending(true);
              void runAction('Reconnecting', actions.refresh).finally(() => setPending(false));
            }}
          >
            {busy ? <Spinner /> : <RefreshCw size={12} aria-hidden="true" />}
            Retry
          </MetalButton>
        </div>
      )}
    </div>
  );
}
