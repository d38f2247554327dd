interface SegmentedOption {
  value: string;
  label: string;
}

interface SegmentedProps {
  label: string;
  options: readonly SegmentedOption[];
  value: string | null;
  onChange: (value: string) => void;
  disabled?: boolean;
}

export function Segmented({ label, options, value, onChange, disabled = false }: SegmentedProps) {
  const index = options.findIndex((o) => o.value === value);
  const move = (step: number) => {
    const next = options[(Math.max(0, index) + step + options.length) % options.length];
    if (next) onChange(next.value);
  };
  return (
    <div
      className="segmented"
      role="radiogroup"
      aria-label={label}
      onKeyDown={(event) => {
        if (event.key === 'ArrowRight' || event.key === 'ArrowDown') {
          event.preventDefault();
          move(1);
        } else if (event.key === 'ArrowLeft' || event.key === 'ArrowUp') {
          event.preventDefault();
          move(-1);
        }
      }}
    >
      {options.map((option, i) => {
        const checked = option.value === value;
        return (
          <button
            key={option.value}
            type="button"
            role="radio"
            aria-checked={checked}
            tabIndex={checked || (index < 0 && i === 0) ? 0 : -1}
            disabled={disabled}
            onClick={() => onChange(option.value)}
          >
            {option.label}
          </button>
        );
      })}
    </div>
  );
}
