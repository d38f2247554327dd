export function Ornament({ className }: { className?: string }) {
  return (
    <svg
      className={className ? `ornament ${className}` : 'ornament'}
      width="54"
      height="14"
      viewBox="0 0 54 14"
      fill="none"
      aria-hidden="true"
    >
      <path d="M0 7h17l5-5 5 5-5 5-5-5m37 0H37l-5-5-5 5 5 5 5-5" stroke="currentColor" />
      <path d="m27 3 4 4-4 4-4-4Z" fill="currentColor" />
      <path d="M6 5h8m26 4h8" stroke="currentColor" opacity="0.5" />
    </svg>
  );
}
