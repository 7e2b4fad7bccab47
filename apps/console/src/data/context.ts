import { createContext } from 'preact';
import { useContext } from 'preact/hooks';
import { SAMPLE_BUNDLE } from './sample';
import type { DataBundle } from './types';

/** The bundle every view reads; outside a provider it is the sample data. */
export const DataContext = createContext<DataBundle>(SAMPLE_BUNDLE);

export function useData(): DataBundle {
  return useContext(DataContext);
}
