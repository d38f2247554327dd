import type { ButtonHTMLAttributes, ReactNode, Ref } from 'react';

interface MetalButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  children?: ReactNode;
  className?: string;
  ref?: Ref<HTMLButtonElement>;
}

export function MetalButton({ children, className, type = 'button', ref, ...rest }: MetalButtonProps) {
  return (
    <button ref={ref} type={type} className={className ? `metal-button ${className}` : 'metal-button'} {...rest}>
      {children}
    </button>
  );
}
