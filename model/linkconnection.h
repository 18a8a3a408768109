// A link's connection as the central object keeps it. The communications layer's
// TConnection is the one kind; the model only holds it and lets it go.
#pragma once

namespace ruvo {

class TLinkConnection {
public:
    virtual ~TLinkConnection() = default;
};

}  // namespace ruvo
