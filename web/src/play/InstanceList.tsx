import type { InstanceView } from '../bridge/types';
import { formatTimeOfDay } from '../ui/format';

export const runningText = (count: number) => (count === 1 ? '1 game running' : `${count} games running`);

interface InstanceListProps {
  instances: readonly InstanceView[];
  limit?: number;
  detailed?: boolean;
  onShowAll?: () => void;
}

export function InstanceList({ instances, limit, detailed = false, onShowAll }: InstanceListProps) {
  const shown = limit === undefined ? instances : instances.slice(0, limit);
  const hidden = instances.length - shown.length;
  return (
    <div className={detailed ? 'instance-list detailed' : 'instance-list'}>
      <div className="instance-heading">
        <span className="status-dot online" aria-hidden="true" />
        <span>{runningText(instances.length)}</span>
        {hidden > 0 && onShowAll && (
          <button type="button" className="text-link" onClick={onShowAll}>
            +{hidden} more
          </button>
        )}
      </div>
      <ul className="instance-rows">
        {shown.map((instance, i) => {
          const time = formatTimeOfDay(instance.startedAt);
          return (
            <li key={instance.id} className="instance-row">
              <span className="instance-name">{instance.accountName ?? `Game ${i + 1}`}</span>
              {detailed && <span className="instance-version">v{instance.version}</span>}
              <span className="instance-time" title={`Started at ${time}`}>
                {time}
              </span>
            </li>
          );
        })}
      </ul>
    </div>
  );
}

export function InstanceSummary({ count, onShow }: { count: number; onShow: () => void }) {
  return (
    <button type="button" className="instance-summary" onClick={onShow}>
      <span className="status-dot online" aria-hidden="true" />
      {runningText(count)}
    </button>
  );
}
