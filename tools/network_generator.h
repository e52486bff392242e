#pragma once
// Placeholder: the network generator's interface.
