import { describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen } from '@testing-library/preact';
import { NoBridgeScreen } from './NoBridge';

describe('no bridge screen', () => {
  it('says in Persian that the page could not reach the program and retries on the button', () => {
    const retry = vi.fn();
    render(<NoBridgeScreen onRetry={retry} />);
    expect(screen.getByRole('heading').textContent).toBe('ارتباط صفحه با برنامه برقرار نشد');
    expect(screen.queryByText(/سرور|متصل/)).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: /تلاش دوباره/ }));
    expect(retry).toHaveBeenCalledTimes(1);
  });
});
